#include "scan_file.h"

#include <memory>
#include <new>

#include "core.h"
#include "dispatch.h"
#include "source.h"

namespace zeroruns {
namespace {

// The kernel's copy into the buffer is most of the tool's time. Into a
// page-aligned buffer it runs much faster in 1 MiB reads than in 64 KiB ones
// (here a 1 GiB file took 0.08 s against 0.13 s, cat 0.10 s); at malloc's
// 16-byte offset large reads were slower instead. A 1 MiB input already fills
// the buffer, so the memory used does not depend on the input's size.
constexpr size_t kBlockSize = size_t{1} << 20;
constexpr size_t kBufferAlign = 4096;
constexpr size_t kRunBatch = 1024;

// Scans one block; false when writing the report failed.
bool scan_block(const Backend& be, ScanState& st, const Block& b, Output& out) {
    Run runs[kRunBatch];
    skip_zeros(st, b.zeros);
    for (size_t off = 0; off < b.len;) {
        size_t k = 0;
        off += be.scan(st, b.data + off, b.len - off, runs, kRunBatch, &k);
        out.report(runs, k);
    }
    if (out.terminal()) out.flush();
    return !out.failed();
}

}  // namespace

ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out) {
    const Backend& be = best_backend();
    ScanState st;
    st.threshold = threshold;
    const std::unique_ptr<unsigned char[]> raw(
        new (std::nothrow) unsigned char[kBlockSize + kBufferAlign]);
    if (!raw) return ScanStatus::no_memory;
    unsigned char* buf =
        raw.get() + (kBufferAlign - reinterpret_cast<uintptr_t>(raw.get()) % kBufferAlign);
    Source source(fd);
    for (;;) {
        Block b;
        source.next(buf, kBlockSize, b);
        if (!scan_block(be, st, b, out)) return ScanStatus::done;
        if (b.error != 0) return ScanStatus::read_failed;
        if (b.end) break;
    }
    Run last;
    if (final_run(st, &last)) out.report(&last, 1);
    return ScanStatus::done;
}

}  // namespace zeroruns
