// The hole prober's questions and what it makes of the answers; holes.h
// says why a reader asks for the first large hole ahead of it.
#include "readers/holes.h"

#include "platform/platform.h"

namespace zeroruns {

bool hole_end(FileAccess& file, uint64_t at, uint64_t limit, uint64_t* end) {
    uint64_t before = 0;
    uint64_t data = 0;
    uint64_t after = 0;
    if (!file.size(&before)) return false;
    const platform::Probe probe = file.next_data(at, &data);
    if (probe == platform::Probe::failed || !file.size(&after)) return false;
    uint64_t size = before < after ? before : after;
    if (size > limit) size = limit;
    if (probe == platform::Probe::none)
        data = size > at + kHoleTail ? size - kHoleTail : at;
    else if (data > size)  // cut short since
        data = size;
    *end = data > at ? data : at;
    return true;
}

bool HoleFinder::next_large(uint64_t from, uint64_t before, uint64_t least, uint64_t limit, Hole* h,
                            uint64_t* clear) {
    *clear = before;
    uint64_t at = from;
    for (int asked = 0; on_ && asked <= kSmallHolesAsked; ++asked) {
        if (!known_ || hole_ < at) {
            switch (file_.next_hole(at, &hole_)) {
                case platform::Probe::found:
                    known_ = true;
                    break;
                case platform::Probe::none:  // at or past the end: the read says so
                    return false;
                case platform::Probe::failed:  // the file changed under us: plain reading
                    on_ = false;
                    return false;
            }
        }
        if (hole_ >= before) return false;  // none within; the one ahead is kept for later
        uint64_t end = 0;
        if (!hole_end(file_, hole_, limit, &end)) {
            on_ = false;
            return false;
        }
        if (end - hole_ >= least) {
            h->start = hole_;
            h->end = end;
            return true;
        }
        // A small one, or the tail of a hole to the end: read through it,
        // and look on past it.
        if (end <= hole_ || end >= before) return false;
        at = end;
    }
    if (at > from) *clear = at;  // stopped asking after small holes
    return false;
}

}  // namespace zeroruns
