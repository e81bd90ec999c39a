#include "source.h"

#include <cstdint>
#include <new>

#include "platform.h"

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

bool hole_end(int fd, uint64_t at, const uint64_t* size, uint64_t tail, uint64_t* end) {
    switch (platform::next_data(fd, at, end)) {
        case platform::Probe::found:
            return true;
        case platform::Probe::none:
            *end = size != nullptr && *size > at + tail ? *size - tail : at;
            return true;
        case platform::Probe::failed:
            break;
    }
    return false;
}

Source::Source(int fd) : fd_(fd) {
    uint64_t size = 0;
    positional_ = platform::positional_file(fd, &size);
    holes_ = positional_ && platform::holes_supported(fd);
}

Source::Source(int fd, uint64_t from)
    : fd_(fd), positional_(true), holes_(platform::holes_supported(fd)), pos_(from) {}

void Source::next(unsigned char* buf, size_t cap, Block& b) {
    b = Block{};
    b.data = buf;
    if (pos_ >= kMaxOffset) {
        b.end = true;
        return;
    }
    size_t want = kMaxOffset - pos_ < cap ? static_cast<size_t>(kMaxOffset - pos_) : cap;
    if (holes_ && step_over_hole(cap, &want, b)) return;
    const int64_t got = positional_ ? platform::read_at(fd_, buf, want, pos_, &b.error)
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
    if (!hole_known_) {
        switch (platform::next_hole(fd_, pos_, &hole_)) {
            case platform::Probe::found:
                hole_known_ = true;
                break;
            case platform::Probe::none:  // at or past the end: the read says so
                return false;
            case platform::Probe::failed:  // the file changed under us: plain reading
                holes_ = false;
                return false;
        }
    }
    if (hole_ - pos_ >= *want) return false;  // no hole within this read
    uint64_t size = 0;
    const bool sized = platform::file_size(fd_, &size);
    uint64_t end = 0;
    if (!hole_end(fd_, hole_, sized ? &size : nullptr, cap, &end)) {
        holes_ = false;
        return false;
    }
    if (end - hole_ < cap) {  // read straight through it; look again after this read
        hole_known_ = false;
        return false;
    }
    if (hole_ > pos_) {  // read up to it first
        *want = static_cast<size_t>(hole_ - pos_);
        return false;
    }
    b.zeros = end - pos_;
    pos_ = end;
    hole_known_ = false;
    return true;
}

}  // namespace zeroruns
