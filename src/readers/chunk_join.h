// The join of chunks scanned apart: what lets the parallel reader scan a
// file's chunks on several threads and still report exactly the runs of one
// scan from start to end.
//
// A file can be cut into chunks that are scanned independently, in any
// order, and joined in order. A chunk is scanned as if `threshold` zero bytes
// came before it, so that the run its first non-zero byte ends is always
// reported: that run's length less the threshold is how many zeros the chunk
// starts with. The chunk's scan state counts offsets shifted by the
// threshold; take_chunk_runs shifts the runs back.
#ifndef ZERORUNS_CHUNK_JOIN_H
#define ZERORUNS_CHUNK_JOIN_H

#include <cstdint>

#include "kernel/core.h"

namespace zeroruns {

struct ChunkScan {
    ScanState st;  // what the back end is driven with
    uint64_t start = 0;
    uint64_t shift = 0;
    bool lead_known = false;  // a non-zero byte has been seen
    uint64_t lead = 0;        // zeros before the chunk's first non-zero byte
};

// longest: no run can be longer (the file's size). A larger threshold means
// the same as longest + 1, which keeps shifted offsets from overflowing.
inline ChunkScan begin_chunk(uint64_t start, uint64_t threshold, uint64_t longest) {
    ChunkScan c;
    c.start = start;
    c.shift = threshold <= longest ? threshold : longest + 1;
    c.st.threshold = c.shift;
    c.st.pos = start + c.shift;
    c.st.run_start = start;
    return c;
}

// Turns the runs a back end reported for the chunk into file offsets, in
// place, and takes out the first run the chunk ends (its leading zeros).
// Returns how many runs at the front of runs[0, n) that was, 0 or 1: the
// rest are whole runs, in order, each long enough. Nothing is moved, since on
// a dense report this is done for every run.
inline size_t take_chunk_runs(ChunkScan& c, Run* runs, size_t n) {
    size_t first = 0;
    if (!c.lead_known && n > 0) {
        c.lead_known = true;
        c.lead = runs[0].length - c.shift;
        first = 1;
    }
    for (size_t i = first; i < n; ++i) runs[i].start -= c.shift;
    return first;
}

// Joins chunks in order: the run open at one chunk's end goes on through any
// chunks of zeros into the next chunk's leading zeros.
struct ChunkJoin {
    uint64_t threshold = 0;
    uint64_t open_start = 0;  // where the run still open began
};

// The run that the chunk's first non-zero byte ends, joined with the run open
// before it; true when it is to be reported, before the chunk's own runs.
// Call once the chunk's lead is known, and only then.
inline bool join_lead(const ChunkJoin& j, const ChunkScan& c, Run* run) {
    *run = Run{j.open_start, c.start + c.lead - j.open_start};
    return run->length >= j.threshold;
}

// After the chunk's runs: the run open at its end, if it held a non-zero
// byte; a chunk of zeros only lengthens the open run.
inline void join_tail(ChunkJoin& j, const ChunkScan& c) {
    if (c.lead_known) j.open_start = c.st.run_start - c.shift;
}

}  // namespace zeroruns

#endif
