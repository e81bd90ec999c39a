#include "scan_file.h"

#include <memory>
#include <new>

#include "core.h"
#include "dispatch.h"
#include "platform.h"
#include "scan_parallel.h"
#include "source.h"

namespace zeroruns {
namespace {

// The kernel's copy into the buffer is most of a single reader's time. Into
// a page-aligned buffer it runs much faster in 1 MiB reads than in 64 KiB
// ones (here a 1 GiB file took 0.08 s against 0.13 s, cat 0.10 s); at
// malloc's 16-byte offset large reads were slower instead. A 1 MiB input
// already fills the buffer, so the memory used does not depend on the
// input's size.
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kRunBatch = 1024;

// Smaller files are read by one thread: starting others costs more than
// they save.
constexpr uint64_t kMinParallelSize = uint64_t{8} << 20;
// On a 15-core machine, 4 to 6 threads read a page-cached file at 45 to 48
// GB/s and 8 or more at about 40: the copies from the page cache share the
// memory bandwidth, and more threads only contend for it.
constexpr unsigned kMaxThreads = 6;

// Scans one block; false when writing the report failed. runs has room for
// kRunBatch: on the heap, since some stacks are only a few KiB.
bool scan_block(const Backend& be, ScanState& st, const Block& b, Run* runs, Output& out) {
    skip_zeros(st, b.zeros);
    for (size_t off = 0; off < b.len;) {
        size_t k = 0;
        off += be.scan(st, b.data + off, b.len - off, runs, kRunBatch, &k);
        out.report(runs, k);
    }
    if (out.terminal()) out.flush();
    return !out.failed();
}

// Reads source to its end, going on from st.
ScanStatus scan_sequential(Source& source, ScanState& st, Output& out) {
    const Backend& be = best_backend();
    ReadBuffer buf;
    const std::unique_ptr<Run[]> runs(new (std::nothrow) Run[kRunBatch]);
    if (!buf.allocate(kBlockSize) || !runs) return ScanStatus::no_memory;
    for (;;) {
        Block b;
        source.next(buf.data(), kBlockSize, b);
        if (!scan_block(be, st, b, runs.get(), out)) return ScanStatus::done;
        if (b.error != 0) return ScanStatus::read_failed;
        if (b.end) break;
    }
    Run last;
    if (final_run(st, &last)) out.report(&last, 1);
    return ScanStatus::done;
}

// plan: read fd, a positional file of size bytes, on threads as it says; or
// null, to read fd in sequence.
ScanStatus scan_with(int fd, uint64_t threshold, Output& out, const ScanPlan* plan, uint64_t size) {
    ScanState st;
    st.threshold = threshold;
    if (plan != nullptr) {
        SystemFile system(fd);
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
