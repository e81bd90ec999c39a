// The ordered writer: text that many threads make for numbered chunks, in
// blocks from a fixed pool, written out in the chunks' order.
//
// Algorithm:
//
//     enter(seq, who) chunk seq takes slot seq % slots once the chunk a
//                     slots' worth before it is written, and a free block
//                     as the slot's own
//     room(seq, b)    a full block is handed in, queued on the chunk's
//                     slot; the chunk takes a block for its own again
//                     once that was written, else one from the pool; with
//                     neither, the head chunk (the next to be written)
//                     writes its own queue, and any other chunk waits
//     done(seq, b)    the last block is handed in
//     whoever holds the writer's token drains the head while it has
//     blocks queued or is done: begin(head) before its first text, its
//     blocks in order, end(head) once it is done; blocks go back to the
//     free ones; then the next chunk is the head
//
// A block is a slot's own or the pool's by how it was taken, not for good:
// the free blocks are one stack, and the pool is what is free beyond one
// block kept for each slot that has no own block in hand or queued.
//
// What it buys:
//  1. The head never waits: it always gets its own block back, so the
//     chunk that is next to be written can always go on.
//  2. No chunk waits while a block is free: only a chunk whose own block is
//     queued and that finds the pool empty waits.
//  3. Fixed memory: the blocks are had up front; nothing is allocated once
//     it runs, so it cannot fail for memory there.
//  4. Text is written outside the lock: a slow output holds up no one but
//     the chunks that wait for its blocks.
//  5. A thread gets back the free block it filled last, still in its own
//     cache, rather than one that another core filled: for a dense report
//     into /dev/null the blocks had gone round all the threads, and text
//     went through memory between cores. On a 15-core AMD EPYC KVM guest,
//     64 MiB of random bytes at threshold 0 into /dev/null took 4% less
//     time and 5% less CPU time so, on 2, 4 and 15 CPUs (medians of 21
//     pairs taken in turn, `bench/bench.py --only dense`).
#ifndef ZERORUNS_ORDERED_WRITER_H
#define ZERORUNS_ORDERED_WRITER_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace zeroruns {

class OrderedWriter {
  public:
    static constexpr size_t kPooled = ~size_t{0};
    static constexpr size_t kNoOne = ~size_t{0};
    struct Block {
        char* data = nullptr;
        size_t used = 0;
        size_t size = 0;
        size_t home = kPooled;   // the slot whose own block it is, or kPooled
        size_t filler = kNoOne;  // who took it last
    };

    // Where the text goes; called by one thread at a time, chunk by chunk in
    // order, never with the writer's lock held.
    class Sink {
      public:
        virtual ~Sink() = default;
        virtual void begin(uint64_t seq) = 0;             // once per chunk, before its text
        virtual bool write(const char* p, size_t n) = 0;  // false: stop
        virtual bool end(uint64_t seq) = 0;               // once it is done; false: stop
    };

    explicit OrderedWriter(Sink& sink) : sink_(sink) {}
    OrderedWriter(const OrderedWriter&) = delete;
    OrderedWriter& operator=(const OrderedWriter&) = delete;

    // slots: the most chunks in flight at once; pooled: blocks shared among
    // them. false when the memory cannot be had.
    bool allocate(size_t slots, size_t pooled, size_t block_size);

    // Chunk seq enters (chunks are numbered from 0 without gaps), once the
    // chunk a slots' worth before it is written: its first block; null once
    // stopped. who: the thread that fills its blocks, which gets back the
    // ones it filled before where it can.
    Block* enter(uint64_t seq, size_t who);
    // Hands in seq's full block for one with room; null once stopped.
    Block* room(uint64_t seq, Block* full);
    // Hands in seq's last block: it is done.
    void done(uint64_t seq, Block* last);
    // Writes nothing more and lets every waiting chunk go.
    void stop();

  private:
    struct Slot {
        uint64_t seq = 0;
        bool entered = false;
        bool begun = false;
        bool done = false;
        bool own_free = false;
        size_t who = 0;
        std::unique_ptr<Block*[]> queue;  // handed in, in order
        size_t queued = 0;
        size_t waiting = 0;
        std::condition_variable cv;
    };

    Slot& slot(uint64_t seq) { return slots_[seq % slot_count_]; }
    void drain(std::unique_lock<std::mutex>& lock);
    Block* take(size_t who, size_t home);
    void give_back(Block* b);

    Sink& sink_;
    std::mutex m_;
    std::unique_ptr<Slot[]> slots_;
    size_t slot_count_ = 0;
    std::unique_ptr<char[]> memory_;
    std::unique_ptr<Block[]> blocks_;
    std::unique_ptr<Block*[]> free_;  // a stack, the last given back on top
    size_t free_count_ = 0;
    // Free blocks kept for the slots: one for each slot not entered and each
    // whose own block is free; the rest of the free ones are the pool.
    size_t kept_ = 0;
    std::unique_ptr<Block*[]> draining_;  // the drainer's blocks in hand
    uint64_t head_ = 0;
    bool drainer_ = false;  // someone holds the writer's token
    bool stopped_ = false;
};

}  // namespace zeroruns

#endif
