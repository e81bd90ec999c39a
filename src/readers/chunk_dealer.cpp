// The dealer's decisions; chunk_dealer.h lists them and why they are made
// in one place.
#include "readers/chunk_dealer.h"

#include <algorithm>
#include <new>

namespace zeroruns {

bool ChunkDealer::allocate(size_t slots) {
    free_.reset(new (std::nothrow) size_t[slots]);
    by_seq_.reset(new (std::nothrow) size_t[slots]);
    if (!free_ || !by_seq_ || slots == 0) return false;
    slots_ = slots;
    // Slot 0 on top, so that a lone worker always takes the same one.
    for (size_t i = 0; i < slots; ++i) free_[i] = slots - 1 - i;
    free_count_ = slots;
    return true;
}

ChunkDealer::Take ChunkDealer::take(Chunk* c, size_t* slot) {
    if (over()) return Take::over;
    if (free_count_ == 0) return Take::wait;
    if (!plan_.next(c)) return Take::over;
    *slot = free_[--free_count_];
    by_seq_[c->seq % slots_] = *slot;
    return Take::chunk;
}

bool ChunkDealer::written(const Chunk& c, const ChunkOutcome& o, uint64_t open_start) {
    if (!stopped_ && c.zeros) {
        if (!unproven_) unproven_from_ = c.start;
        unproven_ = true;
    } else if (!stopped_ && o.got > 0) {
        unproven_ = false;  // the file reaches past the holes before
    }
    if (o.write_failed) {
        stopped_ = true;
    } else if (o.error != 0) {
        status_ = ScanStatus::read_failed;
        stopped_ = true;
    } else if (o.got < c.end - c.start) {
        // The file got shorter: it ends here, but never before a non-zero
        // byte that was read.
        end_ = std::max(c.start + o.got, open_start);
        stopped_ = true;
    }
    plan_.written(o.got, o.text);
    if (!over() && dense_rule(out_, plan_.text_made(), plan_.scanned()) == Writer::one_thread) {
        // One thread goes on after the chunks in flight, whose text is made
        // already or on its way. (Stopping here threw that text away: 4%
        // slower than one thread into a pipe at 11 bytes of text a byte, on
        // a 15-core AMD EPYC KVM guest, Zen 2, `bench/bench.py --only
        // dense`.)
        handed_over_ = true;
        end_ = plan_.handed_out();
    }
    free_[free_count_++] = slot_of(c.seq);
    return !stopped_;
}

}  // namespace zeroruns
