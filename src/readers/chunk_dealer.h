// The parallel reader's dealer: which chunk goes out next, the pool of
// result slots the chunks in flight hold, and where and how the scan ends.
// Every decision about the end of the input is made here, and only here.
//
//     take():     no more chunks once the scan is stopped or handed over,
//                 or the plan has none left; else, while a slot is free,
//                 the plan's next chunk in that slot
//     written(chunk, outcome), in order of offset, by the ordered writer:
//                 a failed write: stop
//                 a failed read: the scan fails; stop
//                 a short read: the input ends there (never before a
//                     non-zero byte read already, nor after a hole that
//                     no read has shown the file to reach past); stop
//                 a report that the dense rule gives to one thread
//                     (dense_rule.h): hand over; one thread goes on in
//                     sequence from where the chunks handed out end, after
//                     those are written
//                 the slot goes back to the pool
//     stop():     a worker saw a write fail
//
// What it buys:
//  1. One place, with tests of its own, for how a scan ends: the workers
//     only scan and format, the sink only writes.
//  2. A fixed pool of slots, had before any thread starts: at most that
//     many chunks are in flight, however far one worker runs ahead of the
//     chunk that is next to be written, so memory is bounded and nothing is
//     allocated once the threads run.
//  3. No locks or threads of its own: the caller holds one lock over every
//     call, and the tests drive it as a table of events.
//  4. A hole's zeros count only once a read after it returns data: a file
//     whose size says more than its reads return (a stale size on a network
//     or FUSE filesystem) may be said to end in a hole that is not there.
//     Where the chunks end in holes that no read has shown, the input ends,
//     for the parallel reader, where those holes start, and the sequential
//     reader goes on from there, which shows them or reads them plainly
//     (source.h).
#ifndef ZERORUNS_CHUNK_DEALER_H
#define ZERORUNS_CHUNK_DEALER_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "readers/chunk_plan.h"
#include "readers/dense_rule.h"
#include "readers/scan.h"

namespace zeroruns {

class ChunkDealer {
  public:
    // out: where the report goes, for the dense rule.
    ChunkDealer(ChunkPlan& plan, uint64_t size, OutputKind out)
        : plan_(plan), end_(size), out_(out) {}

    // Room for slots chunks in flight, without throwing; false when it
    // cannot be had.
    bool allocate(size_t slots);

    enum class Take { chunk, wait, over };
    // over: no chunk will go out any more; wait: one may once a slot is
    // free; chunk: *c goes out in *slot.
    Take take(Chunk* c, size_t* slot);
    // The slot of the chunk in flight numbered seq.
    size_t slot_of(uint64_t seq) const { return by_seq_[seq % slots_]; }
    // The writer, chunk by chunk in order: what c came to, open_start being
    // where the run still open after it began. Its slot is free again.
    // Returns whether the scan goes on.
    bool written(const Chunk& c, const ChunkOutcome& o, uint64_t open_start);
    void stop() { stopped_ = true; }

    // Whether a dense report can be handed over to one thread at all. Where
    // it can, the parallel reader scans and writes the first chunk before
    // any other thread starts: a report dense enough for its output is then
    // known at once, and no other thread is started at all. (With every
    // thread taking a first chunk, the 16 in flight made up to 40 MB of
    // text at threshold 0 before one thread took over, which the head chunk
    // formatted alone while the others waited for blocks.) Into /dev/null,
    // where the threads go on at any density, doing so gained nothing clear
    // on a 15-core AMD EPYC KVM guest (Zen 2): 0.92 to 1.05 of the time on
    // 8 and 64 MiB at thresholds 0 and 1 (15 to 25 pairs, `bench/bench.py
    // --only dense`).
    bool may_hand_over() const { return one_thread_may_write(out_); }
    bool stopped() const { return stopped_; }
    bool handed_over() const { return handed_over_; }
    bool over() const { return stopped_ || handed_over_; }
    // How the scan ended so far, and where the input ends: the file's size,
    // where it now ends, or where one thread goes on from; never past
    // holes at the end of what was written that no read has shown.
    ScanStatus status() const { return status_; }
    uint64_t end() const { return unproven_ && end_ > unproven_from_ ? unproven_from_ : end_; }

  private:
    ChunkPlan& plan_;
    std::unique_ptr<size_t[]> free_;    // the free slots, a stack
    std::unique_ptr<size_t[]> by_seq_;  // seq % slots: its slot
    size_t slots_ = 0;
    size_t free_count_ = 0;
    bool stopped_ = false;
    bool handed_over_ = false;
    bool unproven_ = false;       // the chunks written last are holes no read has shown
    uint64_t unproven_from_ = 0;  // where the first of them starts
    ScanStatus status_ = ScanStatus::done;
    uint64_t end_;
    const OutputKind out_;
};

}  // namespace zeroruns

#endif
