// The hole prober, for both readers: where a positional file's holes start
// and end, asked as a reader moves on, so that a hole of a block or more is
// counted as the zeros it is instead of being read.
#ifndef ZERORUNS_HOLES_H
#define ZERORUNS_HOLES_H

#include <cstdint>

#include "readers/file_access.h"

namespace zeroruns {

// Where the hole that starts at `at` ends, by what the system says now:
// found with *end set, or none when the file changed under the asker (read
// on plainly). The hole never reaches past `limit` nor past the file's size
// taken both before and after asking: bytes appended since the question may
// be anything, and a file cut short since then has nothing past its new
// end. The last `tail` bytes before that size are left to be read all the
// same: near the largest file size, tmpfs says there is no data when there
// is some in the file's last page.
bool hole_end(FileAccess& file, uint64_t at, uint64_t tail, uint64_t limit, uint64_t* end);

class HoleFinder {
  public:
    // look: ask at all (only of a file read with positional reads, since
    // asking moves the file position), where the system can tell.
    HoleFinder(FileAccess& file, bool look) : file_(file), on_(look && file.holes_supported()) {}

    // Where the first hole at or after `from` starts: false when there is
    // none before the end, or when the system no longer says.
    bool next(uint64_t from, uint64_t* start);
    // Where the hole at start ends, as hole_end says; false when the file
    // changed under the question, after which no more are asked.
    bool end(uint64_t start, uint64_t tail, uint64_t limit, uint64_t* end);
    // The hole found is behind the reader now: the next question asks anew.
    void passed() { known_ = false; }

  private:
    FileAccess& file_;
    bool on_;
    bool known_ = false;
    uint64_t hole_ = 0;  // where the next hole starts, when known
};

}  // namespace zeroruns

#endif
