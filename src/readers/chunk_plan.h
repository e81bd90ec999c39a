// How the parallel reader cuts a regular file into chunks: where each one
// starts and ends, and which are holes. The dealer (chunk_dealer.h) asks it
// for the next chunk under its lock, the writer tells it how much text each
// written chunk made; it reads nothing and starts no thread.
//
// Why the chunks are shaped so:
//  1. Sizes. A chunk is plan.chunk bytes (kChunk unless a test says
//     otherwise), but the first ones are small (kFirstChunk) until the first
//     chunk is written and the report's density is known; from then on a
//     dense report makes chunks whose text fits in about two text blocks,
//     down to a page, so that blocks do not run out while the chunk next to
//     be written formats alone. (Floored at 64 KiB, a report of 40 bytes
//     of text per byte made 2.6 MB a chunk, ten blocks, and the threads
//     went through the chunks one at a time.)
//  2. Holes. A hole of kLeastSkippedHole or more (or of a whole chunk,
//     where chunks are smaller) becomes one chunk of known zeros, never
//     read; a chunk that would run on into such a hole ends where it
//     starts, whatever smaller holes come first (holes.h). So a sparse
//     image with a little data every few hundred KiB is read as one thread
//     reads it, not a whole chunk around each piece of data. Only a file
//     that may have holes is asked.
#ifndef ZERORUNS_CHUNK_PLAN_H
#define ZERORUNS_CHUNK_PLAN_H

#include <cstddef>
#include <cstdint>

#include "readers/file_access.h"
#include "readers/holes.h"

namespace zeroruns {

// A chunk is 4 MiB: each one takes the dealer's lock and a result slot
// (chunk_dealer.h), and is read a piece at a time into its worker's buffer
// (chunk_reader.h), so its size bounds no memory. Chosen, not tuned: large
// enough that the lock is taken a few hundred times a GiB.
constexpr size_t kChunk = size_t{4} << 20;
// Below 128 MiB a 32nd of the file, down to 64 KiB, so that a file of a few
// MiB has chunks enough for every thread: with 4 MiB chunks a 16 MiB file
// had 4, and 8 threads took longer than one (see scan_file.cpp).
inline size_t chunk_for_size(uint64_t size) {
    constexpr uint64_t kLeast = uint64_t{64} << 10;
    const uint64_t c = size / 32;
    return static_cast<size_t>(c < kLeast ? kLeast : c > kChunk ? kChunk : c);
}
// The chunks planned before the report's density is known, and the
// smallest a dense report makes them: a page. Both chosen, not tuned; the
// text a dense chunk may make is what bounds the blocks in flight (item 1
// above).
constexpr uint64_t kFirstChunk = uint64_t{64} << 10;
constexpr uint64_t kLeastChunk = 4096;
// The smallest hole that is not read: the sequential reader's block
// (scan_sequential.cpp), which it steps over holes of, since asking where
// a smaller hole ends costs more than reading it.
constexpr uint64_t kLeastSkippedHole = uint64_t{256} << 10;

struct Chunk {
    uint64_t seq = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    bool zeros = false;  // a hole: known zeros, not read
};

// What a chunk came to once read and scanned, for the dealer.
struct ChunkOutcome {
    uint64_t got = 0;   // bytes scanned: the chunk's size, or less where the file ended
    int error = 0;      // of a failed read, or 0
    uint64_t text = 0;  // bytes of text its runs made
    bool write_failed = false;
};

class ChunkPlan {
  public:
    // from: where the first chunk starts; size: the file's size when the
    // scan began, which no chunk passes; text_fits: the text a chunk may
    // make, for dense reports.
    ChunkPlan(FileAccess& file, uint64_t from, uint64_t size, uint64_t chunk, uint64_t text_fits)
        : holes_(file, true), size_(size), chunk_(chunk), text_fits_(text_fits), next_(from) {}

    // The next chunk, in order of offset; false when the file is covered.
    bool next(Chunk* c);
    // Where the chunks handed out so far end.
    uint64_t handed_out() const { return next_; }
    // A chunk was written: its bytes and the text they made.
    void written(uint64_t bytes, uint64_t text) {
        scanned_ += bytes;
        text_made_ += text;
    }
    // The bytes in chunks written, and the text they made.
    uint64_t scanned() const { return scanned_; }
    uint64_t text_made() const { return text_made_; }

  private:
    uint64_t size_for_density() const;

    HoleFinder holes_;
    const uint64_t size_;
    const uint64_t chunk_;
    const uint64_t text_fits_;
    uint64_t next_;
    uint64_t next_seq_ = 0;
    uint64_t scanned_ = 0;    // bytes in chunks written
    uint64_t text_made_ = 0;  // and the text they made
};

}  // namespace zeroruns

#endif
