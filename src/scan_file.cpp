#include "scan_file.h"

#include "core.h"
#include "platform.h"
#include "scan_parallel.h"
#include "scan_sequential.h"
#include "source.h"

namespace zeroruns {
namespace {

// Smaller files are read by one thread: starting others costs more than
// they save. On a 15-core AMD EPYC KVM guest (page-cached executables and
// random bytes, threshold 32, medians of 30 to 40 pairs taken in turn, the
// machine otherwise idle), 8 threads took 1.15-1.32 times one thread's time
// at 16 MiB and 1.06-1.08 at 32 MiB, but 0.69-0.79 at 33 and 36 MiB and
// 0.54-0.69 at 40 MiB; on 2 CPUs the two were even (0.88-1.00) from 32 to
// 64 MiB. Those pairs set the tool against itself under taskset -c 0;
// `bench/bench.py --only sizes` shows the sizes on both sides against cat.
constexpr uint64_t kMinParallelSize = uint64_t{32} << 20;
// Threads by what pays, on a 15-core AMD EPYC KVM guest (1 GiB page-cached
// inputs, threshold 32, 2026-12-25): 12 threads took 10-16% less time than
// 8 on 1 GiB but 11-19% more CPU time, and a dense report to /dev/null 2.5%
// less time for 15% more CPU. 8 stays, as that CPU time is taken from
// whatever else runs; on a 15-vCPU Intel Xeon guest 8 threads were 15-20%
// faster than 6, an earlier cap (`bench/bench.py --only by-cpus`).
constexpr unsigned kMaxThreads = 8;

// plan: read fd, a positional file of size bytes, on threads as it says; or
// null, to read fd in sequence.
ScanStatus scan_with(int fd, uint64_t threshold, Output& out, const ScanPlan* plan, uint64_t size) {
    ScanState st;
    st.threshold = threshold;
    if (plan != nullptr) {
        SystemFile system(fd, true);
        ScanPlan p = *plan;
        if (p.file == nullptr) p.file = &system;
        const ScanStatus s = scan_parallel(size, threshold, out, p, &st);
        if (s == ScanStatus::no_memory) {
            // Nothing was read: one thread needs far less.
            Source source(*p.file, 0);
            return scan_sequential(source, st, out);
        }
        if (s != ScanStatus::done || out.failed()) return s;
        // Whatever the file gained meanwhile, and its end.
        Source rest(*p.file, st.pos);
        return scan_sequential(rest, st, out);
    }
    Source source(fd);
    return scan_sequential(source, st, out);
}

}  // namespace

ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out, const ScanPlan& plan) {
    uint64_t size = 0;
    bool positional = platform::positional_file(fd, &size);
    if (positional && plan.file != nullptr) positional = plan.file->size(&size);
    return scan_with(fd, threshold, out, positional ? &plan : nullptr, size);
}

ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out) {
    const unsigned cpus = platform::cpu_count();
    uint64_t size = 0;
    if (cpus < 2 || !platform::positional_file(fd, &size) || size < kMinParallelSize)
        return scan_with(fd, threshold, out, nullptr, 0);
    ScanPlan plan;
    plan.threads = cpus < kMaxThreads ? cpus : kMaxThreads;
    return scan_with(fd, threshold, out, &plan, size);
}

}  // namespace zeroruns
