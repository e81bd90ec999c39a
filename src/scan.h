// zeroruns: find runs of 0x00 bytes ("free space") in a byte stream.
//
// Two layers live behind this header:
//
//  * The scanning core: pure, no I/O. It takes the input one block at a time,
//    in any split, carries a small state from block to block and yields the
//    runs that end inside each block. Several back ends implement it; they
//    differ only in how they find zero bytes and all yield identical runs.
//
//  * scan_free_space(): reads an open file descriptor to its end, drives the
//    core and writes one report line per qualifying run to an Output.
//
// A run is the stretch of zero bytes between two consecutive non-zero bytes
// (or the start or end of the input), empty stretches included: an input with
// k non-zero bytes holds exactly k + 1 runs. A run is reported when its length
// is at least the threshold, so threshold 0 reports the empty ones too.
#ifndef ZERORUNS_SCAN_H
#define ZERORUNS_SCAN_H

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

struct Backend {
    const char* name;
    BlockScanFn scan;
    bool (*usable)();  // does this CPU run it?
};

// All back ends built into this binary, portable first, whether or not this
// CPU can run them.
const Backend* backends(size_t* count);

// The fastest usable back end on this CPU.
const Backend& best_backend();

// Bytes known to be zero without reading them (a hole in a sparse file):
// they only lengthen the current run.
inline void skip_zeros(ScanState& st, uint64_t n) { st.pos += n; }

// The run that the end of the input ends; true when it is to be reported.
inline bool final_run(const ScanState& st, Run* run) {
    *run = Run{st.run_start, st.pos - st.run_start};
    return run->length >= st.threshold;
}

// Buffered writer over a file descriptor that remembers the first failure.
// On a terminal it is flushed after every scanned block, so that report
// lines show up while a slow input is still being read.
class Output {
  public:
    explicit Output(int fd);
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(const char* s, size_t n);
    void write(const char* s);
    void newline();
    void report(const Run* runs, size_t n);  // one line each
    bool flush();                            // false once any write has failed
    bool interactive() const { return interactive_; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }  // errno of the first failed write

  private:
    static constexpr size_t kSize = 1 << 18;
    int fd_;
    bool interactive_;
    int error_ = 0;
    size_t used_ = 0;
    char* buf_;
};

enum class ScanStatus { ok, read_error, write_error };

struct ScanResult {
    ScanStatus status;
    int error;  // errno of the failed read or write
};

// Reads fd from where it stands to its end and reports every run whose length
// is at least threshold, in ascending order of start. On a read error the scan
// stops and the run it interrupted is not reported; on a write error it stops
// at once. Prints no messages of its own.
ScanResult scan_free_space(int fd, uint64_t threshold, Output& out);

}  // namespace zeroruns

#endif
