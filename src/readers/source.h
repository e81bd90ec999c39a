// The input reader: the input in blocks, with a regular file's large holes
// stepped over instead of read, where the system says where they are.
//
// The zeros of a hole stepped over are handed on only with the data of the
// read after it, which shows that the file reaches past them. A file whose
// size says more than its reads return (a stale size on a network or FUSE
// filesystem) can be said to end in a hole that is not there: the read
// after it then finds nothing, and the reader goes back to the hole's start
// and reads on plainly, without asking about holes again, so that the reads
// find where the file really ends.
#ifndef ZERORUNS_SOURCE_H
#define ZERORUNS_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "readers/file_access.h"
#include "readers/holes.h"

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
    // How much to read from pos_ on, at most want bytes; or true with pos_
    // moved past a hole that starts there, its zeros added to *zeros.
    bool step_over_hole(size_t cap, size_t* want, uint64_t* zeros);

    int fd_ = -1;
    SystemFile own_;    // the file behind fd_, when it is positional
    FileAccess* file_;  // how a positional file is read
    bool positional_;   // a regular file read with positional reads
    HoleFinder holes_;  // asked only of a positional file: asking moves the file position
    uint64_t pos_ = 0;
};

}  // namespace zeroruns

#endif
