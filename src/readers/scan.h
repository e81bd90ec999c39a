// What both readers share: how a scan ends, how a regular file is shared
// out among threads, and the one loop that runs a back end over a stretch
// of bytes in memory.
#ifndef ZERORUNS_SCAN_H
#define ZERORUNS_SCAN_H

#include <cstddef>
#include <cstdint>

#include "kernel/core.h"
#include "kernel/dispatch.h"
#include "readers/chunk_plan.h"
#include "readers/file_access.h"

namespace zeroruns {

enum class ScanStatus {
    done,         // read to the end, or stopped at a failed write (Output::failed())
    read_failed,  // stopped at a read that failed; the run it cut off is not reported
    no_memory,    // no room for the buffers; nothing was read
};

// How a regular file is shared out among threads.
struct ScanPlan {
    unsigned threads = 1;
    size_t chunk = kChunk;       // bytes per chunk, read whole
    FileAccess* file = nullptr;  // the file's reads and probes; the system's when null
    // Bytes one thread reads first; the threads take the rest only if the
    // dense rule says so by then (dense_rule.h). 0: threads from the start.
    uint64_t probe = 0;
    // After a probe that finds the report sparse, how many threads take the
    // rest: 0, one thread reads on alone.
    unsigned sparse_threads = 0;
};

// Runs per back-end call: room for many at once, since a dense report ends
// a run every few bytes. Kept off the stack by the readers, since some
// stacks are only a few KiB. Chosen, not tuned: 16 KiB of runs, a few
// thousand bytes of input at threshold 0.
constexpr size_t kRunBatch = 1024;

// Scans data[0, n) from st on, handing the runs it ends to take(runs, k) a
// batch at a time; runs has room for kRunBatch. Stops early when take says
// false, and returns whether it went through.
template <class Take>
bool scan_stretch(const Backend& be, ScanState& st, const unsigned char* data, size_t n, Run* runs,
                  Take&& take) {
    for (size_t off = 0; off < n;) {
        size_t k = 0;
        off += be.scan(st, data + off, n - off, runs, kRunBatch, &k);
        if (!take(runs, k)) return false;
    }
    return true;
}

}  // namespace zeroruns

#endif
