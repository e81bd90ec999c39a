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
    if (pos_ >= kMaxOffset) {
        b.end = true;
        return;
    }
    size_t want = kMaxOffset - pos_ < cap ? static_cast<size_t>(kMaxOffset - pos_) : cap;
    if (positional_ && step_over_hole(cap, &want, b)) return;
    const int64_t got = positional_ ? file_->read_at(buf, want, pos_, &b.error)
                                    : platform::read_next(fd_, buf, want, &b.error);
    if (got < 0) return;
    if (got == 0) {
        b.end = true;
        return;
    }
    b.len = static_cast<size_t>(got);
    pos_ += b.len;
}

// True when this step is a hole stepped over (b.zeros). Otherwise reading
// goes on from pos_, with *want cut short where a hole worth skipping starts.
bool Source::step_over_hole(size_t cap, size_t* want, Block& b) {
    uint64_t hole = 0;
    if (!holes_.next(pos_, &hole) || hole - pos_ >= *want) return false;  // none within this read
    uint64_t end = 0;
    if (!holes_.end(hole, cap, kMaxOffset, &end)) return false;
    if (end - hole < cap) {  // read straight through it; look again after this read
        holes_.passed();
        return false;
    }
    if (hole > pos_) {  // read up to it first
        *want = static_cast<size_t>(hole - pos_);
        return false;
    }
    b.zeros = end - pos_;
    pos_ = end;
    holes_.passed();
    return true;
}

}  // namespace zeroruns
