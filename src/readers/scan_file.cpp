// The driver's choices: which reader, how many threads, and reading on
// after the parallel reader. One thread's buffers are had before the first
// read, so that wherever the threads' memory cannot be had, one thread goes
// on and a scan never fails half-way.
#include "readers/scan_file.h"

#include "kernel/core.h"
#include "platform/platform.h"
#include "readers/dense_rule.h"
#include "readers/scan_parallel.h"
#include "readers/scan_sequential.h"
#include "readers/source.h"

namespace zeroruns {
namespace {

// Smaller files are read by one thread: starting others costs more than
// they save. With 3 CPUs or more, threads pay from 8 MiB, in chunks of a
// 32nd of the file (chunk_plan.h). Executables cut to size, page-cached,
// threshold 32, on 8 CPUs, medians of 61 runs taken in turn with cat
// (`bench/bench.py --only sizes` takes them so):
//  - on a 15-core AMD EPYC KVM guest (Zen 5), in 4 KiB folios, one thread
//    took 1.03-1.08 of cat's time at 4 MiB and the threads 1.19-1.21; at
//    8 MiB one thread 0.96-1.00 and the threads 0.85-0.91; at 16 MiB 0.87
//    against 0.78. In 2 MiB folios, where cat copies 8 MiB in 1.6 ms, one
//    thread took 1.06 at 8 MiB and the threads 1.29, both 1.17 at 16.
//  - on the same kind of guest with Zen 2 (medians of 15 to 21 pairs
//    against one thread), 8 threads took 0.93 of one thread's time at
//    4 MiB, 0.78 at 8 and 0.59 at 16 MiB (0.70 in 2 MiB folios).
// So from 8 MiB, where both gain or nearly. On 2 CPUs they took 0.97-1.08
// of one thread's time at 4 to 16 MiB (Zen 2), as earlier 0.88-1.00 from
// 32 to 64 MiB, so there they start at 32 MiB.
constexpr uint64_t kMinParallelSize = uint64_t{8} << 20;
constexpr uint64_t kMinParallelSizeOnTwoCpus = uint64_t{32} << 20;
// Below that, one thread reads the first 256 KiB (reads it would make all
// the same, so that a sparse report pays nothing for the question), and
// the report goes on on threads from there where the dense rule says
// threads (dense_rule.h, which gives the figures). From 1 MiB up, where
// the threads have enough left to share.
constexpr uint64_t kDenseProbe = uint64_t{256} << 10;
constexpr uint64_t kMinDenseSwitchSize = uint64_t{1} << 20;
// A sparse report of a file of a few threads' worth goes on a thread for
// each 2 MiB: each thread costs 30-40 us of the main thread's time to start
// and runs 60-180 us after that (bench/README.md), where a worker of 1 MiB
// saves less.
// One thread reads the first 64 KiB to tell, and a dense report goes on
// all the threads, which format it faster. Executables at threshold 32,
// 8 MiB, 8 CPUs of a 15-core AMD EPYC KVM guest (Zen 5), medians of 300
// pairs taken in turn with cat: 4 threads took 1.20-1.30 of cat's time
// against 8 threads' 1.28-1.39, in 4 KiB and 2 MiB folios; at 12 and
// 16 MiB 6 and 8 threads took the same. Random bytes at threshold 0 into
// /dev/null, 8 MiB: 1.03 of the time of threads from the start (1.08 after
// a 256 KiB probe), and 0.37 of one thread's.
constexpr uint64_t kSparseBytesPerThread = uint64_t{2} << 20;
constexpr uint64_t kSparseThreadsProbe = uint64_t{64} << 10;
// Threads by what pays, on a 15-core AMD EPYC KVM guest (1 GiB page-cached
// inputs, threshold 32, 2026-12-25): 12 threads took 10-16% less time than
// 8 on 1 GiB but 11-19% more CPU time, and a dense report to /dev/null 2.5%
// less time for 15% more CPU. 8 stays, as that CPU time is taken from
// whatever else runs; on a 15-vCPU Intel Xeon guest 8 threads were 15-20%
// faster than 6, an earlier cap (`bench/bench.py --only by-cpus`).
constexpr unsigned kMaxThreads = 8;

// plan: read fd, a positional file of size bytes, on threads as it says; or
// null, to read fd in sequence. One thread's memory is had before the first
// read, so that wherever the threads cannot be had, one thread goes on.
ScanStatus scan_with(int fd, uint64_t threshold, Output& out, const ScanPlan* plan, uint64_t size) {
    ScanState st;
    st.threshold = threshold;
    SequentialBuffers one;
    if (!one.allocate()) return ScanStatus::no_memory;
    if (plan == nullptr) {
        Source source(fd);
        return scan_sequential(source, st, out, one);
    }
    SystemFile system(fd, true);
    ScanPlan p = *plan;
    if (p.file == nullptr) p.file = &system;
    bool on_threads = true;
    if (p.probe > 0) {
        const uint64_t text_before = out.reported();
        Source first(*p.file, 0);
        bool paused = false;
        const ScanStatus s = scan_sequential(first, st, out, one, p.probe, &paused);
        if (!paused) return s;
        const Writer w = dense_rule(output_kind(out), out.reported() - text_before, st.pos);
        const bool sparse_on_threads = w == Writer::sparse && p.sparse_threads > 0;
        if (sparse_on_threads) p.threads = p.sparse_threads;
        on_threads = w == Writer::threads || sparse_on_threads;
    }
    if (on_threads) {
        const ScanStatus s = scan_parallel(size, out, p, &st);
        if (s != ScanStatus::no_memory && (s != ScanStatus::done || out.failed())) return s;
    }
    // One thread reads on from where st stands: after a probe that found the
    // report sparse, the rest of the file; after the threads, whatever the
    // file gained meanwhile and its end; without memory for the threads, the
    // rest, since they read nothing.
    Source rest(*p.file, st.pos);
    return scan_sequential(rest, st, out, one);
}

}  // namespace

ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out, const ScanPlan& plan) {
    uint64_t size = 0;
    bool positional = platform::positional_file(fd, &size);
    if (positional && plan.file != nullptr) positional = plan.file->size(&size);
    return scan_with(fd, threshold, out, positional ? &plan : nullptr, size);
}

ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out) {
    uint64_t size = 0;
    if (!platform::positional_file(fd, &size) || size < kMinDenseSwitchSize)
        return scan_with(fd, threshold, out, nullptr, 0);
    const unsigned cpus = platform::cpu_count();
    if (cpus < 2) return scan_with(fd, threshold, out, nullptr, 0);
    ScanPlan plan;
    plan.threads = cpus < kMaxThreads ? cpus : kMaxThreads;
    plan.chunk = chunk_for_size(size);
    const uint64_t sparse_threads = size / kSparseBytesPerThread;
    if (size < (cpus > 2 ? kMinParallelSize : kMinParallelSizeOnTwoCpus)) {
        plan.probe = kDenseProbe;
    } else if (sparse_threads < plan.threads) {
        plan.probe = kSparseThreadsProbe;
        plan.sparse_threads = static_cast<unsigned>(sparse_threads);
    }
    return scan_with(fd, threshold, out, &plan, size);
}

}  // namespace zeroruns
