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

// The most runs one step of a back end can end (a 64-byte span at threshold
// 0); every back end needs room for this many in its output array to make
// progress.
constexpr size_t kMinRunCapacity = 64;

// Scans data[0, n) at offset st.pos, appending the runs that end there to
// out[*nout, cap). Stops early, at a span boundary, once fewer than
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

}  // namespace zeroruns

#endif
