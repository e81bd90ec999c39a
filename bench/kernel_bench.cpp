// Runs one back end over a file held in memory, for comparing back ends
// without the cost of reading: under a profiler, an instruction counter or
// an emulator's trace, or timed by itself with PASSES.
//
//     kernel_bench BACKEND FILE THRESHOLD [PASSES]    (BACKEND: a name in src/kernel/dispatch.cpp)
//
// With PASSES, each 256 KiB piece of the file (a read piece of the tool's)
// is scanned PASSES times in a row, the first pass bringing it into the
// core's cache as a read would, and the scan's speed over all passes is
// printed: the kernel alone on a buffer in L2, as the tool runs it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel/core.h"
#include "kernel/dispatch.h"

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s BACKEND FILE THRESHOLD [PASSES]\n", argv[0]);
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
    const unsigned long passes = argc == 5 ? std::strtoul(argv[4], nullptr, 10) : 1;
    constexpr size_t kPiece = size_t{256} << 10;
    std::vector<zeroruns::Run> runs(1024);
    uint64_t found = 0;
    const auto began = std::chrono::steady_clock::now();
    for (size_t at = 0; at < data.size(); at += kPiece) {
        const size_t end = data.size() - at < kPiece ? data.size() : at + kPiece;
        const zeroruns::ScanState before = st;
        for (unsigned long pass = 0; pass < passes; ++pass) {
            st = before;
            uint64_t here = 0;
            for (size_t off = at; off < end;) {
                size_t k = 0;
                off += be->scan(st, data.data() + off, end - off, runs.data(), runs.size(), &k);
                here += k;
            }
            if (pass == 0) found += here;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    zeroruns::Run last;
    found += zeroruns::final_run(st, &last) ? 1 : 0;
    std::printf("%s: %llu runs", be->name, static_cast<unsigned long long>(found));
    if (argc == 5)
        std::printf(", %.1f GB/s over %lu passes",
                    static_cast<double>(data.size()) * static_cast<double>(passes) / seconds / 1e9,
                    passes);
    std::printf("\n");
    return 0;
}
