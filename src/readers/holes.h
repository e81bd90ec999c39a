// The hole prober, for both readers: where a positional file's holes start
// and end, asked as a reader moves on, so that a hole of a read's size or
// more is counted as the zeros it is instead of being read.
//
// Why it is shaped so:
//  1. A reader asks for the first large hole ahead of it, not merely the
//     next hole: small holes are read through, and a read or chunk that
//     would run on into a large hole is cut where that hole starts. (A
//     reader that only asked about the next hole read each small one in a
//     whole block, and that block ran on into the large hole after it:
//     most of a sparse image with holes a little over a block long was
//     read.) At most kSmallHolesAsked small holes are asked about per
//     question, so a file of many tiny holes costs a few questions a block,
//     never one per hole; past them the sequential reader reads its whole
//     block, and a chunk ends where the asking stopped.
//  2. A hole that runs to the end of the file (no data after it, by the
//     system's word) is taken to end kHoleTail bytes before the file's
//     size: those last bytes are read all the same. Near the largest file
//     size tmpfs says there is no data when there is some in the file's
//     last page, and the read there is what shows that the file really
//     reaches as far as its size says (source.cpp, chunk_dealer.cpp).
#ifndef ZERORUNS_HOLES_H
#define ZERORUNS_HOLES_H

#include <cstdint>

#include "readers/file_access.h"

namespace zeroruns {

// The bytes before the size of a file that ends in a hole that are read
// all the same: the sequential reader's block (scan_sequential.cpp).
constexpr uint64_t kHoleTail = uint64_t{256} << 10;

// Where the hole that starts at `at` ends, by what the system says now:
// found with *end set, or none when the file changed under the asker (read
// on plainly). The hole never reaches past `limit` nor past the file's size
// taken both before and after asking: bytes appended since the question may
// be anything, and a file cut short since then has nothing past its new
// end. A hole to the end stops kHoleTail short of that size.
bool hole_end(FileAccess& file, uint64_t at, uint64_t limit, uint64_t* end);

struct Hole {
    uint64_t start = 0;
    uint64_t end = 0;  // as hole_end says
};

// How many holes smaller than asked for one question steps over.
constexpr int kSmallHolesAsked = 2;

class HoleFinder {
  public:
    // look: ask at all (only of a file read with positional reads, since
    // asking moves the file position), where the system can tell.
    HoleFinder(FileAccess& file, bool look) : file_(file), on_(look && file.holes_supported()) {}

    // The first hole of at least `least` bytes that starts in [from,
    // before), with its end below `limit`: true with *h set. Otherwise
    // false, with *clear set to how far from `from` on no such hole was
    // found (`before`, or less where it stopped asking): read up to there.
    bool next_large(uint64_t from, uint64_t before, uint64_t least, uint64_t limit, Hole* h,
                    uint64_t* clear);
    // The hole found is behind the reader now: the next question asks anew.
    void passed() { known_ = false; }
    // No more questions: the system's answers are not to be trusted.
    void off() { on_ = false; }

  private:
    FileAccess& file_;
    bool on_;
    bool known_ = false;
    uint64_t hole_ = 0;  // where the next hole starts, when known
};

}  // namespace zeroruns

#endif
