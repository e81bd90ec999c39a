// Runs one back end over a file held in memory, for comparing back ends
// without the cost of reading: under a profiler, an instruction counter or
// an emulator's trace.
//
//     kernel_bench BACKEND FILE THRESHOLD     (BACKEND: a name in src/dispatch.cpp)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core.h"
#include "dispatch.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BACKEND FILE THRESHOLD\n", argv[0]);
        return 2;
    }
    size_t count = 0;
    const zeroruns::Backend* all = zeroruns::backends(&count);
    const zeroruns::Backend* be = nullptr;
    for (size_t i = 0; i < count; ++i)
        if (std::strcmp(all[i].name, argv[1]) == 0 && all[i].usable()) be = &all[i];
    if (be == nullptr) {
        std::fprintf(stderr, "kernel_bench: no usable back end %s here\n", argv[1]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[2], "rb");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    std::vector<unsigned char> data;
    unsigned char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        data.insert(data.end(), buf, buf + n);
    std::fclose(f);

    zeroruns::ScanState st;
    st.threshold = std::strtoull(argv[3], nullptr, 10);
    std::vector<zeroruns::Run> runs(1024);
    uint64_t found = 0;
    for (size_t off = 0; off < data.size();) {
        size_t k = 0;
        off += be->scan(st, data.data() + off, data.size() - off, runs.data(), runs.size(), &k);
        found += k;
    }
    zeroruns::Run last;
    found += zeroruns::final_run(st, &last) ? 1 : 0;
    std::printf("%s: %llu runs\n", be->name, static_cast<unsigned long long>(found));
    return 0;
}
