// The scanning core: what a run is, the state carried from one block of
// input to the next, and the signature every back end implements. Pure: no
// I/O, no allocation.
//
// A run is the stretch of zero bytes between two consecutive non-zero bytes
// (or the start or end of the input), empty stretches included: an input with
// k non-zero bytes holds exactly k + 1 runs. A run is reported when its length
// is at least the threshold, so threshold 0 reports the empty ones too.
#ifndef ZERORUNS_CORE_H
#define ZERORUNS_CORE_H

#include <cstddef>
#include <cstdint>

namespace zeroruns {

struct Run {
    uint64_t start;   // offset of the run's first byte (or where it would be)
    uint64_t length;  // number of zero bytes
};

inline bool operator==(const Run& a, const Run& b) {
    return a.start == b.start && a.length == b.length;
}

// Carried from one block to the next. Every byte between run_start and pos is
// zero, so the current run's length is pos - run_start: no other state needed.
struct ScanState {
    uint64_t threshold = 0;
    uint64_t pos = 0;        // offset of the next byte to scan
    uint64_t run_start = 0;  // offset just past the last non-zero byte seen
};

// The most runs one step of a back end can end (a 64-byte chunk at threshold
// 0); every back end needs room for this many in its output array to make
// progress.
constexpr size_t kMinRunCapacity = 64;

// Scans data[0, n) at offset st.pos, appending the runs that end there to
// out[*nout, cap). Stops early, at a chunk boundary, once fewer than
// kMinRunCapacity slots are left. Returns the bytes consumed and advances
// st.pos by them. Never reads outside data[0, n).
using BlockScanFn = size_t (*)(ScanState& st, const unsigned char* data, size_t n, Run* out,
                               size_t cap, size_t* nout);

// Bytes known to be zero without reading them (a hole in a sparse file):
// they only lengthen the current run.
inline void skip_zeros(ScanState& st, uint64_t n) { st.pos += n; }

// The run that the end of the input ends; true when it is to be reported.
inline bool final_run(const ScanState& st, Run* run) {
    *run = Run{st.run_start, st.pos - st.run_start};
    return run->length >= st.threshold;
}

// ------------------------------------------------------------ chunks
//
// A file can be cut into chunks that are scanned independently, in any
// order, and joined in order. A chunk is scanned as if `threshold` zero bytes
// came before it, so that the run its first non-zero byte ends is always
// reported: that run's length less the threshold is how many zeros the chunk
// starts with. The chunk's scan state counts offsets shifted by the
// threshold; take_chunk_runs shifts the runs back.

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
// place, taking out the first run the chunk ends (its leading zeros). Returns
// how many are left in runs[0, n): whole runs, in order, each long enough.
inline size_t take_chunk_runs(ChunkScan& c, Run* runs, size_t n) {
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!c.lead_known) {
            c.lead_known = true;
            c.lead = runs[i].length - c.shift;
        } else {
            runs[k++] = Run{runs[i].start - c.shift, runs[i].length};
        }
    }
    return k;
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
