// The input in steps: a read, or a hole stepped over together with the read
// after it that shows the file reaches past it (source.h says why).
#include "readers/source.h"

#include <cstdint>
#include <new>

#include "platform/platform.h"

namespace zeroruns {
namespace {

// No file reaches past the largest signed 64-bit offset, and a read whose
// offset plus count passes it fails instead of returning what is there.
constexpr uint64_t kMaxOffset = INT64_MAX;
constexpr size_t kPage = 4096;

}  // namespace

bool ReadBuffer::allocate(size_t n) {
    raw_.reset(new (std::nothrow) unsigned char[n + kPage]);
    if (!raw_) return false;
    data_ = raw_.get() + (kPage - reinterpret_cast<uintptr_t>(raw_.get()) % kPage);
    return true;
}

namespace {

bool positional(int fd) {
    uint64_t size = 0;
    return platform::positional_file(fd, &size);
}

}  // namespace

Source::Source(int fd)
    : fd_(fd), own_(fd), file_(&own_), positional_(positional(fd)), holes_(own_, positional_) {}

Source::Source(FileAccess& file, uint64_t from)
    : own_(-1), file_(&file), positional_(true), holes_(file, true), pos_(from) {}

void Source::next(unsigned char* buf, size_t cap, Block& b) {
    b = Block{};
    b.data = buf;
    uint64_t unproven = 0;  // zeros of holes stepped over, not yet shown by a read
    for (;;) {
        if (pos_ >= kMaxOffset) {  // nothing past it to read
            b.zeros = unproven;
            b.end = true;
            return;
        }
        size_t want = kMaxOffset - pos_ < cap ? static_cast<size_t>(kMaxOffset - pos_) : cap;
        if (positional_ && step_over_hole(cap, &want, &unproven)) continue;
        const int64_t got = positional_ ? file_->read_at(buf, want, pos_, &b.error)
                                        : platform::read_next(fd_, buf, want, &b.error);
        if (got < 0) return;  // the run it cuts off is not reported
        if (got == 0 && unproven > 0) {
            // The file does not reach past the holes it was said to have.
            pos_ -= unproven;
            unproven = 0;
            holes_.off();
            continue;
        }
        b.zeros = unproven;
        if (got == 0) {
            b.end = true;
            return;
        }
        b.len = static_cast<size_t>(got);
        pos_ += b.len;
        return;
    }
}

bool Source::step_over_hole(size_t cap, size_t* want, uint64_t* zeros) {
    // Where it stopped asking, the read goes on in a whole block all the
    // same: small holes are cheaper read than asked about.
    Hole hole;
    uint64_t clear = 0;
    if (!holes_.next_large(pos_, pos_ + *want, cap, kMaxOffset, &hole, &clear)) return false;
    if (hole.start > pos_) {  // read up to it first
        *want = static_cast<size_t>(hole.start - pos_);
        return false;
    }
    *zeros += hole.end - pos_;
    pos_ = hole.end;
    holes_.passed();
    return true;
}

}  // namespace zeroruns
