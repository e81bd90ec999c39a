#include "scan_sequential.h"

#include <memory>
#include <new>

namespace zeroruns {
namespace {

// The kernel's copy into the buffer is most of a single reader's time. Into
// a page-aligned buffer it runs much faster in 1 MiB reads than in 64 KiB
// ones (a 1 GiB file took 0.08 s against 0.13 s, cat 0.10 s, on a 15-core
// AMD EPYC KVM guest: `bench/bench.py --only throughput`, once with this at
// 64 KiB); at malloc's 16-byte offset large reads were slower instead. A
// 1 MiB input already fills the buffer, so the memory used does not depend
// on the input's size.
constexpr size_t kBlockSize = size_t{1} << 20;

}  // namespace

ScanStatus scan_sequential(Source& source, ScanState& st, Output& out) {
    const Backend& be = best_backend();
    ReadBuffer buf;
    const std::unique_ptr<Run[]> runs(new (std::nothrow) Run[kRunBatch]);
    if (!buf.allocate(kBlockSize) || !runs) return ScanStatus::no_memory;
    const auto report = [&](const Run* r, size_t k) {
        out.report(r, k);
        return true;
    };
    for (;;) {
        Block b;
        source.next(buf.data(), kBlockSize, b);
        skip_zeros(st, b.zeros);
        scan_stretch(be, st, b.data, b.len, runs.get(), report);
        if (out.terminal()) out.flush();
        if (out.failed()) return ScanStatus::done;
        if (b.error != 0) return ScanStatus::read_failed;
        if (b.end) break;
    }
    Run last;
    if (final_run(st, &last)) out.report(&last, 1);
    return ScanStatus::done;
}

}  // namespace zeroruns
