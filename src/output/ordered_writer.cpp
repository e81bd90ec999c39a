// The ordered writer's bookkeeping under one lock: blocks from a fixed pool,
// a slot per chunk in flight, and the chunk next in order written as soon
// as its blocks are handed in, so that it never waits for the others
// (ordered_writer.h says why it is shaped so).
#include "output/ordered_writer.h"

#include <new>

namespace zeroruns {

bool OrderedWriter::allocate(size_t slots, size_t pooled, size_t block_size) {
    const size_t blocks = slots + pooled;
    slots_.reset(new (std::nothrow) Slot[slots]);
    memory_.reset(new (std::nothrow) char[blocks * block_size]);
    blocks_.reset(new (std::nothrow) Block[blocks]);
    free_.reset(new (std::nothrow) Block*[blocks]);
    draining_.reset(new (std::nothrow) Block*[blocks]);
    if (!slots_ || !memory_ || !blocks_ || !free_ || !draining_) return false;
    for (size_t i = 0; i < slots; ++i) {
        slots_[i].queue.reset(new (std::nothrow) Block*[blocks]);
        if (!slots_[i].queue) return false;
    }
    for (size_t i = 0; i < blocks; ++i) {
        blocks_[i].data = memory_.get() + i * block_size;
        blocks_[i].size = block_size;
        free_[i] = &blocks_[i];
    }
    free_count_ = blocks;
    kept_ = slots;
    slot_count_ = slots;
    return true;
}

OrderedWriter::Block* OrderedWriter::enter(uint64_t seq, size_t who) {
    std::unique_lock<std::mutex> lock(m_);
    Slot& s = slot(seq);
    ++s.waiting;
    // Only once every chunk before it but the slots' worth is written: a
    // later one in its slot would keep the earlier one out.
    s.cv.wait(lock, [&] { return stopped_ || (!s.entered && seq - head_ < slot_count_); });
    --s.waiting;
    if (stopped_) return nullptr;
    s.seq = seq;
    s.who = who;
    s.entered = true;
    s.begun = false;
    s.done = false;
    s.own_free = false;
    s.queued = 0;
    --kept_;  // the block kept for it while it was not entered
    return take(who, static_cast<size_t>(seq % slot_count_));
}

OrderedWriter::Block* OrderedWriter::room(uint64_t seq, Block* full) {
    std::unique_lock<std::mutex> lock(m_);
    Slot& s = slot(seq);
    s.queue[s.queued++] = full;
    for (;;) {
        if (stopped_) return nullptr;
        if (s.own_free) {
            s.own_free = false;
            --kept_;
            return take(s.who, static_cast<size_t>(seq % slot_count_));
        }
        if (free_count_ > kept_) return take(s.who, kPooled);
        if (head_ == seq && !drainer_) {
            drain(lock);  // its own block comes back
            continue;
        }
        ++s.waiting;
        s.cv.wait(lock);
        --s.waiting;
    }
}

void OrderedWriter::done(uint64_t seq, Block* last) {
    std::unique_lock<std::mutex> lock(m_);
    if (stopped_) return;
    Slot& s = slot(seq);
    s.queue[s.queued++] = last;
    s.done = true;
    if (!drainer_) drain(lock);
}

void OrderedWriter::stop() {
    const std::lock_guard<std::mutex> lock(m_);
    stopped_ = true;
    for (size_t i = 0; i < slot_count_; ++i) slots_[i].cv.notify_all();
}

// With the lock: a free block for who, as the own block of slot home or
// from the pool (kPooled); one who took last where there is one, the last
// given back of them, since it may still be in who's cache. Only called
// where a free block is there for it.
OrderedWriter::Block* OrderedWriter::take(size_t who, size_t home) {
    size_t i = free_count_ - 1;
    for (size_t j = free_count_; j-- > 0;) {
        if (free_[j]->filler == who) {
            i = j;
            break;
        }
    }
    Block* b = free_[i];
    for (--free_count_; i < free_count_; ++i) free_[i] = free_[i + 1];
    b->home = home;
    b->filler = who;
    return b;
}

// With the lock: a block written out is free again, and the chunks that
// may be waiting for it are told.
void OrderedWriter::give_back(Block* b) {
    b->used = 0;
    free_[free_count_++] = b;
    if (b->home == kPooled) {
        for (size_t i = 0; i < slot_count_; ++i)
            if (slots_[i].waiting > 0) slots_[i].cv.notify_all();
    } else {
        Slot& owner = slots_[b->home];
        owner.own_free = true;
        ++kept_;
        owner.cv.notify_all();
    }
}

// With the lock, taking the writer's token: writes the head's queued
// blocks, and the chunks after it in turn, until the head has nothing
// queued and is not done.
void OrderedWriter::drain(std::unique_lock<std::mutex>& lock) {
    drainer_ = true;
    while (!stopped_) {
        Slot& h = slot(head_);
        if (!h.entered || h.seq != head_ || (h.queued == 0 && !h.done)) break;
        const uint64_t seq = head_;
        const bool first = !h.begun;
        const bool finishing = h.done;
        h.begun = true;
        const size_t n = h.queued;
        for (size_t i = 0; i < n; ++i) draining_[i] = h.queue[i];
        h.queued = 0;
        lock.unlock();
        if (first) sink_.begin(seq);
        bool go_on = true;
        for (size_t i = 0; i < n && go_on; ++i)
            go_on = sink_.write(draining_[i]->data, draining_[i]->used);
        if (finishing && go_on) go_on = sink_.end(seq);
        lock.lock();
        for (size_t i = 0; i < n; ++i) give_back(draining_[i]);
        if (finishing) {  // the next chunk is the head; this slot takes a new one
            h.entered = false;
            ++head_;
            h.cv.notify_all();
        }
        if (!go_on) {
            stopped_ = true;
            for (size_t i = 0; i < slot_count_; ++i) slots_[i].cv.notify_all();
        }
    }
    drainer_ = false;
    // The head may have waited for the token to write its own queue.
    if (slot_count_ > 0) slot(head_).cv.notify_all();
}

}  // namespace zeroruns
