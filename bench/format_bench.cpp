// Times the report formatter alone over the runs a file really has, for
// comparing ways of formatting without the cost of reading or scanning.
//
//     format_bench FILE THRESHOLD [PASSES]
//
// The file is scanned once with the back end the tool would choose; its
// runs are then formatted PASSES times (10 unless given) into one 1 MiB
// block, as a worker formats into the writer's blocks, and the time per
// line and the bytes per line are printed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kernel/core.h"
#include "kernel/dispatch.h"
#include "output/report.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s FILE THRESHOLD [PASSES]\n", argv[0]);
        return 2;
    }
    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const zeroruns::Backend& be = zeroruns::best_backend();
    zeroruns::ScanState st;
    st.threshold = std::strtoull(argv[2], nullptr, 10);
    std::vector<zeroruns::Run> runs;
    std::vector<zeroruns::Run> found(1024);
    std::vector<unsigned char> piece(size_t{256} << 10);
    for (size_t n; (n = std::fread(piece.data(), 1, piece.size(), f)) > 0;) {
        for (size_t off = 0; off < n;) {
            size_t k = 0;
            off += be.scan(st, piece.data() + off, n - off, found.data(), found.size(), &k);
            runs.insert(runs.end(), found.begin(), found.begin() + static_cast<std::ptrdiff_t>(k));
        }
    }
    std::fclose(f);
    zeroruns::Run last;
    if (zeroruns::final_run(st, &last)) runs.push_back(last);
    if (runs.empty()) {
        std::fprintf(stderr, "format_bench: no runs at that threshold\n");
        return 1;
    }

    const unsigned long passes = argc == 4 ? std::strtoul(argv[3], nullptr, 10) : 10;
    std::vector<char> block(size_t{1} << 20);
    uint64_t bytes = 0;
    const auto began = std::chrono::steady_clock::now();
    for (unsigned long pass = 0; pass < passes; ++pass) {
        for (size_t i = 0; i < runs.size();) {
            size_t used = 0;
            i += zeroruns::format_report(block.data(), block.size(), runs.data() + i,
                                         runs.size() - i, &used);
            bytes += used;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double lines = static_cast<double>(runs.size()) * static_cast<double>(passes);
    std::printf("%zu lines, %.2f ns a line, %.1f bytes a line over %lu passes\n", runs.size(),
                seconds * 1e9 / lines, static_cast<double>(bytes) / lines, passes);
    return 0;
}
