// How the parallel reader cuts a regular file into chunks: where each one
// starts and ends, and which are holes. The dispatcher asks it for the next
// chunk under its lock, the writer tells it how much text each written chunk
// made; it reads nothing and starts no thread.
//
// Why the chunks are shaped so:
//  1. Sizes. A chunk is plan.chunk bytes (kMappedChunk where the file is
//     mapped), but the first ones are small (kFirstChunk) until the first
//     chunk is written and the report's density is known; from then on a
//     dense report makes chunks whose text fits in about two text blocks,
//     down to a page, so that blocks do not run out while the chunk next to
//     be written formats alone. (Floored at 64 KiB, a report of 40 bytes
//     of text per byte made 2.6 MB a chunk, ten blocks, and the threads
//     went through the chunks one at a time.)
//  2. Alignment. Where chunks are mapped, no chunk crosses a 2 MiB boundary
//     of the file unless it ends on one (or at the file's end), so that the
//     chunk after it starts on one: the page cache holds a
//     read-back file in large folios that a mapping maps 2 MiB at a time,
//     and letting go of part of such a mapping splits it while a
//     neighbouring chunk's thread still reads the rest, under one lock for
//     all. Unaligned, every 4 MiB chunk of a 1 GiB scan sat 384 KiB past a
//     boundary (after the small first chunks), and the releases took half of
//     the samples in the kernel's page-table lock.
//  3. Holes. A hole of a whole chunk or more becomes one chunk of known
//     zeros, never read; data before a hole ends its chunk there. Only a
//     file that may have holes is asked (holes.h).
#ifndef ZERORUNS_CHUNK_PLAN_H
#define ZERORUNS_CHUNK_PLAN_H

#include <cstddef>
#include <cstdint>

#include "file_access.h"
#include "holes.h"

namespace zeroruns {

// Chunks scanned in place are 4 MiB, two 2 MiB units of the alignment:
// measured on a 15-core AMD EPYC KVM guest, as fast as 16 MiB with a
// quarter of the pages mapped at once; 1 MiB mappings never get the
// kernel's 2 MiB page-table entries and gained nothing over a read.
constexpr size_t kMappedChunk = size_t{4} << 20;
constexpr uint64_t kMappedAlign = uint64_t{2} << 20;
// The chunks planned before the report's density is known.
constexpr uint64_t kFirstChunk = uint64_t{64} << 10;
// The smallest a dense report makes them: a page.
constexpr uint64_t kLeastChunk = 4096;

struct Chunk {
    uint64_t seq = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    bool zeros = false;  // a hole: known zeros, not read
};

class ChunkPlan {
  public:
    // size: the file's size when the scan began, which no chunk passes;
    // align: 0, or the boundary that chunks keep to; text_fits: the text a
    // chunk may make, for dense reports.
    ChunkPlan(FileAccess& file, uint64_t size, uint64_t chunk, uint64_t align, uint64_t text_fits)
        : holes_(file, true), size_(size), chunk_(chunk), align_(align), text_fits_(text_fits) {}

    // The next chunk, in order of offset; false when the file is covered.
    bool next(Chunk* c);
    // Where the chunks handed out so far end.
    uint64_t handed_out() const { return next_; }
    // A chunk was written: its bytes and the text they made.
    void written(uint64_t bytes, uint64_t text) {
        scanned_ += bytes;
        text_made_ += text;
    }
    // Whether the chunks written made per_byte bytes of text or more per
    // byte of input.
    bool dense(uint64_t per_byte) const {
        return scanned_ > 0 && text_made_ / per_byte >= scanned_;
    }

  private:
    uint64_t size_for_density() const;
    uint64_t aligned_end(uint64_t start, uint64_t chunk) const;

    HoleFinder holes_;
    const uint64_t size_;
    const uint64_t chunk_;
    const uint64_t align_;
    const uint64_t text_fits_;
    uint64_t next_ = 0;
    uint64_t next_seq_ = 0;
    uint64_t scanned_ = 0;    // bytes in chunks written
    uint64_t text_made_ = 0;  // and the text they made
};

}  // namespace zeroruns

#endif
