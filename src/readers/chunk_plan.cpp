// The chunk plan's cuts: each next chunk sized by what the report's density
// says so far, and cut at the holes worth skipping (chunk_plan.h says why).
#include "readers/chunk_plan.h"

#include <algorithm>

namespace zeroruns {

bool ChunkPlan::next(Chunk* c) {
    if (next_ >= size_) return false;
    *c = Chunk{};
    c->seq = next_seq_++;
    c->start = next_;
    const uint64_t chunk = size_for_density();
    c->end = size_ - c->start < chunk ? size_ : c->start + chunk;
    // A hole worth skipping where the chunk starts becomes the chunk, and
    // one further on ends the chunk where it starts.
    const uint64_t least = std::min(chunk, kLeastSkippedHole);
    Hole hole;
    uint64_t clear = 0;
    if (holes_.next_large(c->start, c->end, least, size_, &hole, &clear)) {
        if (hole.start > c->start) {
            c->end = hole.start;
        } else {
            c->end = hole.end;
            c->zeros = true;
            holes_.passed();
        }
    } else {
        c->end = clear;
    }
    next_ = c->end;
    return true;
}

// The planned size, by what the chunks written so far say of the report.
uint64_t ChunkPlan::size_for_density() const {
    uint64_t chunk = chunk_;
    if (scanned_ == 0) chunk = std::min(chunk, kFirstChunk);  // how dense, not known yet
    if (text_made_ > 0) {
        // Text per byte seen so far, as a double: the byte counts of a huge
        // file times the text a chunk may make do not fit in 64 bits.
        const double fits = static_cast<double>(text_fits_) * static_cast<double>(scanned_) /
                            static_cast<double>(text_made_);
        const uint64_t least = std::min(chunk, kLeastChunk);
        const uint64_t pages =
            fits >= static_cast<double>(chunk) ? chunk : static_cast<uint64_t>(fits) / 4096 * 4096;
        chunk = std::max(least, std::min(pages, chunk));
    }
    return chunk;
}

}  // namespace zeroruns
