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

bool hole_end(FileAccess& file, uint64_t at, uint64_t tail, uint64_t limit, uint64_t* end) {
    uint64_t before = 0;
    uint64_t data = 0;
    uint64_t after = 0;
    if (!file.size(&before)) return false;
    const platform::Probe probe = file.next_data(at, &data);
    if (probe == platform::Probe::failed || !file.size(&after)) return false;
    uint64_t size = before < after ? before : after;
    if (size > limit) size = limit;
    if (probe == platform::Probe::none)
        data = size > at + tail ? size - tail : at;
    else if (data > size)  // cut short since
        data = size;
    *end = data > at ? data : at;
    return true;
}

Source::Source(int fd) : fd_(fd), own_(fd), file_(&own_) {
    uint64_t size = 0;
    positional_ = platform::positional_file(fd, &size);
    holes_ = positional_ && file_->holes_supported();
}

Source::Source(FileAccess& file, uint64_t from)
    : own_(-1), file_(&file), positional_(true), holes_(file.holes_supported()), pos_(from) {}

void Source::next(unsigned char* buf, size_t cap, Block& b) {
    b = Block{};
    b.data = buf;
    if (pos_ >= kMaxOffset) {
        b.end = true;
        return;
    }
    size_t want = kMaxOffset - pos_ < cap ? static_cast<size_t>(kMaxOffset - pos_) : cap;
    if (holes_ && step_over_hole(cap, &want, b)) return;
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
    if (!hole_known_) {
        switch (file_->next_hole(pos_, &hole_)) {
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
    uint64_t end = 0;
    if (!hole_end(*file_, hole_, cap, kMaxOffset, &end)) {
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
