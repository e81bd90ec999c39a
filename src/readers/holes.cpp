/*
 * Finds holes by probing the file on demand: next caches where the coming hole starts, end
 * measures it through hole_end, and a failure in either makes every later next return false.
 */
#include "readers/holes.h"

#include "platform/platform.h"

namespace zeroruns {

bool hole_end(FileAccess& file, uint64_t at, uint64_t tail, uint64_t limit, uint64_t* end) {
    uint64_t before = 0;
    uint64_t data = 0;
    uint64_t after = 0;
    if (!file.size(&before)) return false;
    const platform::Probe probe = file.next_data(at, &data);
    if (probe == platform::Probe::failed || !file.size(&after)) return false;
    uint64_t size = before < after ? before : after;
    if (size > limit) size = limit;
    // With no data after at, the tail is held back: at 0, size 1 MiB and tail 256 KiB give 768
    // KiB, while a size within at + tail gives at, an empty hole.
    if (probe == platform::Probe::none)
        data = size > at + tail ? size - tail : at;
    else if (data > size)  // cut short since
        data = size;
    *end = data > at ? data : at;
    return true;
}

bool HoleFinder::next(uint64_t from, uint64_t* start) {
    if (!on_) return false;
    // A cached start not yet behind from is reused, so many calls before one distant hole cost one
    // probe.
    if (!known_ || hole_ < from) {
        switch (file_.next_hole(from, &hole_)) {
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
    *start = hole_;
    return true;
}

bool HoleFinder::end(uint64_t start, uint64_t tail, uint64_t limit, uint64_t* end) {
    if (hole_end(file_, start, tail, limit, end)) return true;
    on_ = false;
    return false;
}

}  // namespace zeroruns
