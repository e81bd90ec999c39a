#include "scan_in_place.h"

namespace zeroruns {

bool MappedFile::map(uint64_t size) {
    if (!file_.can_map() || size == 0 || size > SIZE_MAX || !platform::arm_fault_guard())
        return false;
    mapped_ = file_.map(0, static_cast<size_t>(size), &whole_);
    if (!mapped_) platform::disarm_fault_guard();
    return mapped_;
}

void MappedFile::unmap() {
    if (!mapped_) return;
    file_.unmap(whole_);
    platform::disarm_fault_guard();
    mapped_ = false;
}

platform::View MappedFile::view(uint64_t start, uint64_t end) const {
    return platform::part_of(whole_, static_cast<size_t>(start), static_cast<size_t>(end - start));
}

uint64_t MappedFile::down(uint64_t at) const { return at == whole_.len ? at : at / unit_ * unit_; }

uint64_t MappedFile::up(uint64_t at) const { return (at + unit_ - 1) / unit_ * unit_; }

void MappedFile::scanned(uint64_t start, uint64_t end) { release(up(start), down(end)); }

void MappedFile::written(uint64_t start, uint64_t end) {
    // The units inside the chunk were let go when it was scanned, or never
    // mapped (a chunk read or of holes): what is left is the unit it shares
    // with the chunks before it.
    const uint64_t to = down(end);
    const uint64_t inside = up(start);
    release(released_, inside < to ? inside : to);
    if (to > released_) released_ = to;
}

void MappedFile::release(uint64_t from, uint64_t to) const {
    if (!mapped_ || from >= to) return;
    platform::release_view(view(from, to));
}

}  // namespace zeroruns
