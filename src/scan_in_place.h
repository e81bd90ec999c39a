// The parallel reader's chunks scanned where the page cache holds them: the
// file mapped whole, each chunk scanned in its view under the fault guard,
// and the mapped pages let go once no thread reads them.
//
//     scan_in_place(view):
//         one back-end call at a time, each under the fault guard
//         a fault: throw away the call it hit, runs and all, and say where
//             that call began; the caller reads the chunk from there
//     unproven_zeros(view): where the zeros that end the view begin, but
//         not before its last page; the caller reads them again
//
// Why it is shaped so:
//  1. The whole file is mapped once: mapping chunk by chunk queued every
//     thread on the system's lock over the address space (mmap and munmap
//     in perf).
//  2. A fault is told apart by a read, not by the file's size: from where
//     the faulting call began, the chunk is read as a chunk not in memory
//     is, and that read fails (the device failed), comes back short (the
//     file was cut) or brings bytes (it was cut and has grown back). The
//     call is thrown away whole because the page before the faulting one
//     may be where the file now ends, read as zeros past that end.
//  3. Without a fault, only zeros that end the view can be ones the file
//     did not hold: a page that holds where the file now ends reads as
//     zeros past that end, and no fault follows when the view ends in that
//     page. Those zeros are read again, at most a page of them; a read
//     that comes back short ends the input where the file ended. Asking
//     for the file's size instead could not tell a file cut and grown back
//     meanwhile, and took a call for every chunk. (A run of zeros that
//     goes on into the next page faults there, unless the file grew back
//     in the nanoseconds between the two reads, as a read racing a cut.)
//  4. Pages are let go in whole 2 MiB units (the alignment of chunk_plan.h)
//     and only when no thread reads them: a worker lets go of the units
//     inside its chunk as soon as it is scanned; a unit that a chunk shares
//     with a neighbour is let go by the writer once every chunk before it
//     is written. Letting go of part of a unit splits its 2 MiB mapping
//     under the lock that every thread's faults take.
#ifndef ZERORUNS_SCAN_IN_PLACE_H
#define ZERORUNS_SCAN_IN_PLACE_H

#include <cstddef>
#include <cstdint>

#include "core.h"
#include "dispatch.h"
#include "file_access.h"
#include "platform.h"
#include "scan.h"

namespace zeroruns {

// One back-end call over a view, as the fault guard runs it.
struct GuardedStep {
    const Backend* be;
    ScanState* st;
    const unsigned char* data;
    size_t n;
    Run* runs;
    size_t k;
    size_t used;
    static void run(void* arg) {
        auto* s = static_cast<GuardedStep*>(arg);
        s->used = s->be->scan(*s->st, s->data, s->n, s->runs, kRunBatch, &s->k);
    }
};

enum class InPlace { scanned, faulted, stopped };

// Scans v from st on, handing the runs it ends to take(runs, k) as
// scan_stretch does; *got is how far it went: all of v, or where the call
// that faulted began, st as it was there.
template <class Take>
InPlace scan_in_place(const Backend& be, ScanState& st, const platform::View& v, Run* runs,
                      size_t* got, Take&& take) {
    size_t off = 0;
    while (off < v.len) {
        GuardedStep s{&be, &st, v.data + off, v.len - off, runs, 0, 0};
        const ScanState before = st;
        size_t at = 0;
        if (!platform::guarded_call(v, GuardedStep::run, &s, &at)) {
            st = before;
            *got = off;
            return InPlace::faulted;
        }
        off += s.used;
        if (!take(runs, s.k)) return InPlace::stopped;
    }
    *got = off;
    return InPlace::scanned;
}

// Where in v the zeros that end it begin, st being the state at its end,
// but never before v's last page; v.len when it ends in a non-zero byte.
inline size_t unproven_zeros(const platform::View& v, const ScanState& st) {
    const uint64_t zeros = st.pos - st.run_start;
    const size_t from = zeros < v.len ? v.len - static_cast<size_t>(zeros) : 0;
    const size_t last_page = platform::last_page_of(v);
    return from > last_page ? from : last_page;
}

// The file mapped whole for a scan, with the fault guard armed while it is.
class MappedFile {
  public:
    MappedFile(FileAccess& file, uint64_t unit) : file_(file), unit_(unit) {}
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile() { unmap(); }

    // false where the file does not map (the chunks are read then).
    bool map(uint64_t size);
    void unmap();
    bool mapped() const { return mapped_; }
    // The view of [start, end), and whether all of it is in memory now.
    platform::View view(uint64_t start, uint64_t end) const;
    bool resident(const platform::View& v) { return file_.resident(v); }
    // By a worker, its chunk [start, end) scanned in place: the units
    // inside it go.
    void scanned(uint64_t start, uint64_t end);
    // By the writer, the chunk [start, end) written after every one before
    // it: the units before end that are still mapped go. One thread only.
    void written(uint64_t start, uint64_t end);

  private:
    // Unit boundaries at or below, at or above; the file's end counts as one.
    uint64_t down(uint64_t at) const;
    uint64_t up(uint64_t at) const;
    void release(uint64_t from, uint64_t to) const;

    FileAccess& file_;
    const uint64_t unit_;
    bool mapped_ = false;
    platform::View whole_;
    uint64_t released_ = 0;  // the writer's: every unit before it is let go
};

}  // namespace zeroruns

#endif
