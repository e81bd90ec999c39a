// Times the scan of one file through the library, across thread counts and
// chunk sizes, to see where more threads stop helping. The report goes to
// /dev/null.
//
//     parallel_bench FILE THRESHOLD [REPEATS]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "output/output.h"
#include "readers/scan_file.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE THRESHOLD [REPEATS]\n", argv[0]);
        return 2;
    }
    const uint64_t threshold = std::strtoull(argv[2], nullptr, 10);
    const int repeats = argc > 3 ? std::atoi(argv[3]) : 5;
    const int sink = open("/dev/null", O_WRONLY);
    std::printf("| threads | chunk KiB | median s |\n|---|---|---|\n");
    // Nine thread counts by three chunk sizes make 27 rows, so the default five repeats mean 135
    // scans of the file.
    for (const unsigned threads : {1u, 2u, 3u, 4u, 6u, 8u, 10u, 12u, 16u}) {
        for (const size_t chunk : {size_t{1} << 20, size_t{2} << 20, size_t{4} << 20}) {
            std::vector<double> times;
            for (int r = 0; r < repeats; ++r) {
                // Opened anew for each repeat, so that every scan starts with the file offset at
                // 0.
                const int fd = open(argv[1], O_RDONLY);
                if (fd < 0) {
                    std::perror(argv[1]);
                    return 1;
                }
                zeroruns::ScanPlan plan;
                plan.threads = threads;
                plan.chunk = chunk;
                // Built before the clock starts, so its allocation is not timed, and new for each
                // repeat, so no buffered text carries over.
                const auto out = std::make_unique<zeroruns::Output>(sink, false);
                const auto start = std::chrono::steady_clock::now();
                zeroruns::scan_free_space(fd, threshold, *out, plan);
                // Flushed before the clock is read again, so that writing the text still buffered
                // counts towards the time.
                out->flush();
                times.push_back(
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                        .count());
                close(fd);
            }
            std::sort(times.begin(), times.end());
            // The middle of the sorted times: of five, index 2, the third smallest; of four, also
            // index 2, the slower of the middle two.
            std::printf("| %u | %zu | %.4f |\n", threads, chunk >> 10, times[times.size() / 2]);
            std::fflush(stdout);
        }
    }
    return 0;
}
