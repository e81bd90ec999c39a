// The sequential reader's loop: one block read, its holes counted, scanned
// and reported, then the next, so that a slow input into a terminal shows
// its lines as they are found.
#include "readers/scan_sequential.h"

#include <memory>
#include <new>

namespace zeroruns {
namespace {

// The kernel's copy into the buffer is most of a single reader's time, and
// the scan reads the copy back at once: in 256 KiB reads it is still in the
// core's cache then (1 MiB of L2 a core on a 15-core AMD EPYC KVM guest),
// and a small file touches a quarter of the pages a 1 MiB buffer would.
// There, against 1 MiB reads, medians of 40 pairs taken in turn: a 1 MiB
// executable took 0.95 of cat's time against 1.15 (92 page faults against
// 316, cat 107), a 4 MiB one 1.02 against 1.13; 1 GiB page-cached on one
// CPU 0.94-0.96 of the time (11 pairs); 128 KiB gave the same on small
// files and was no faster on large ones. The buffer is page-aligned: at
// malloc's 16-byte offset large reads were slower. Its size, not the
// input's, sets the memory used. `bench/bench.py --only sizes` shows the
// small files against cat, `--only two-cores` a large one on few CPUs.
constexpr size_t kBlockSize = size_t{256} << 10;
// The first 4 MiB go in 64 KiB reads, into the buffer's first 16 pages: a
// page is first touched inside the kernel's copy, where each fault costs
// more than the read it saves, and the file of a few MiB that users time
// is over before the larger reads would pay. On a 15-core AMD EPYC KVM
// guest (Zen 5), one CPU, executables at threshold 32, medians of 600
// pairs taken in turn with cat: 1 MiB took 1.02 of cat's time against 1.14
// in 256 KiB reads, 4 MiB 1.18 against 1.26, and 32 KiB reads gave the
// same; 64 KiB reads all the way took 1.12 of 256 KiB's time on 1 GiB.
constexpr size_t kFirstBlockSize = size_t{64} << 10;
constexpr uint64_t kFirstBlocksEnd = uint64_t{4} << 20;

}  // namespace

bool SequentialBuffers::allocate() {
    if (!runs) runs.reset(new (std::nothrow) Run[kRunBatch]);
    return runs && (buf.data() != nullptr || buf.allocate(kBlockSize));
}

ScanStatus scan_sequential(Source& source, ScanState& st, Output& out, SequentialBuffers& bufs,
                           uint64_t pause_at, bool* paused) {
    const Backend& be = best_backend();
    if (!bufs.allocate()) return ScanStatus::no_memory;
    const auto report = [&](const Run* r, size_t k) {
        out.report(r, k);
        return true;
    };
    for (;;) {
        Block b;
        const size_t cap = bufs.read < kFirstBlocksEnd ? kFirstBlockSize : kBlockSize;
        source.next(bufs.buf.data(), cap, b);
        bufs.read += b.len;
        skip_zeros(st, b.zeros);
        scan_stretch(be, st, b.data, b.len, bufs.runs.get(), report);
        if (out.terminal()) out.flush();
        if (out.failed()) return ScanStatus::done;
        if (b.error != 0) return ScanStatus::read_failed;
        if (b.end) break;
        if (st.pos >= pause_at) {
            *paused = true;
            return ScanStatus::done;
        }
    }
    Run last;
    if (final_run(st, &last)) out.report(&last, 1);
    return ScanStatus::done;
}

}  // namespace zeroruns
