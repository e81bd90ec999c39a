// The input reader: the input in blocks, with a regular file's large holes
// stepped over instead of read, where the system says where they are.
#ifndef ZERORUNS_SOURCE_H
#define ZERORUNS_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "file_access.h"

namespace zeroruns {

// A page-aligned buffer to read into: large reads copy much faster into it
// than at the 16-byte offset malloc gives.
class ReadBuffer {
  public:
    bool allocate(size_t n);  // false when there is no memory for it
    unsigned char* data() const { return data_; }

  private:
    std::unique_ptr<unsigned char[]> raw_;
    unsigned char* data_ = nullptr;
};

// What one step of reading yields: known zeros (a hole), data, the end of
// the input or a failed read, in that order of precedence for the scanner.
struct Block {
    unsigned char* data = nullptr;
    size_t len = 0;
    uint64_t zeros = 0;  // zero bytes that come before data, not read
    int error = 0;       // system error code of a failed read; the block ends the input
    bool end = false;
};

// Where the hole that starts at `at` ends, by what the system says now:
// found with *end set, or none when the file changed under the asker (read
// on plainly). The hole never reaches past `limit` nor past the file's size
// taken both before and after asking: bytes appended since the question may
// be anything, and a file cut short since then has nothing past its new
// end. The last `tail` bytes before that size are left to be read all the
// same: near the largest file size, tmpfs says there is no data when there
// is some in the file's last page.
bool hole_end(FileAccess& file, uint64_t at, uint64_t tail, uint64_t limit, uint64_t* end);

class Source {
  public:
    explicit Source(int fd);                  // from where fd stands
    Source(FileAccess& file, uint64_t from);  // a positional file, from offset from
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // The next step of the input into b, reading at most cap bytes into buf.
    // A hole is stepped over only when it covers at least cap bytes: asking
    // where a small one ends costs more than reading it.
    void next(unsigned char* buf, size_t cap, Block& b);

  private:
    bool step_over_hole(size_t cap, size_t* want, Block& b);

    int fd_ = -1;
    SystemFile own_;    // the file behind fd_, when it is positional
    FileAccess* file_;  // how a positional file is read
    bool positional_;   // a regular file read with positional reads
    bool holes_;        // holes looked for
    bool hole_known_ = false;
    uint64_t hole_ = 0;  // where the next hole starts, when known; never before pos_
    uint64_t pos_ = 0;
};

}  // namespace zeroruns

#endif
