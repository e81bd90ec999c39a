// The chunk plan alone, over a file without holes: chunks cover the file in
// order with no gap; the first chunks are small until one is written; a
// dense report makes chunks whose text fits, down to a page.
#include "readers/chunk_plan.h"

#include <gtest/gtest.h>

#include <vector>

#include "solid_file.h"

namespace {

using testfiles::Solid;

constexpr uint64_t kMiB = uint64_t{1} << 20;

struct Planned {
    std::vector<zeroruns::Chunk> chunks;
};

// Every chunk of a file, the first `unwritten` planned before any is
// written, then each written as soon as planned with `text_per_byte` bytes
// of text for each byte.
Planned plan(uint64_t size, uint64_t chunk, unsigned unwritten, uint64_t text_per_byte) {
    Solid file(size);
    zeroruns::ChunkPlan p(file, 0, size, chunk, 512 << 10);
    Planned out;
    zeroruns::Chunk c;
    while (p.next(&c)) {
        out.chunks.push_back(c);
        if (out.chunks.size() > unwritten)
            p.written(c.end - c.start, (c.end - c.start) * text_per_byte);
    }
    return out;
}

TEST(ChunkPlan, CoversTheFileInOrder) {
    const uint64_t sizes[] = {
        1, 4095, 2 * kMiB - 1, 2 * kMiB, 2 * kMiB + 1, 37 * kMiB + 12345, uint64_t{1} << 40};
    for (const uint64_t size : sizes) {
        for (const unsigned unwritten : {0u, 3u, 16u, 40u}) {
            for (const uint64_t text : {uint64_t{0}, uint64_t{1}, uint64_t{40}}) {
                if (size > 64 * kMiB && (text > 0 || unwritten > 3)) continue;  // too many chunks
                const Planned got = plan(size, zeroruns::kChunk, unwritten, text);
                const auto what = [&] {
                    return "size " + std::to_string(size) + ", " + std::to_string(unwritten) +
                           " unwritten, text " + std::to_string(text);
                };
                ASSERT_FALSE(got.chunks.empty()) << what();
                uint64_t at = 0;
                for (size_t i = 0; i < got.chunks.size(); ++i) {
                    const zeroruns::Chunk& c = got.chunks[i];
                    ASSERT_EQ(c.seq, i) << what();
                    ASSERT_EQ(c.start, at) << what();
                    ASSERT_GT(c.end, c.start) << what();
                    ASSERT_LE(c.end - c.start, zeroruns::kChunk) << what();
                    ASSERT_FALSE(c.zeros) << what();
                    if (i <= unwritten) {
                        ASSERT_LE(c.end - c.start, zeroruns::kFirstChunk)
                            << what() << ", chunk " << i;
                    }
                    at = c.end;
                }
                ASSERT_EQ(at, size) << what();
                // Once the density is known: sparse reports make whole
                // chunks, dense ones chunks whose text fits (512 KiB
                // at 40 bytes a byte: 12 KiB, in whole pages).
                if (size > 16 * kMiB) {
                    const zeroruns::Chunk& late = got.chunks[got.chunks.size() - 2];
                    const uint64_t n = late.end - late.start;
                    const uint64_t want = text == 0   ? zeroruns::kChunk
                                          : text == 1 ? uint64_t{512} << 10
                                                      : uint64_t{12} << 10;
                    EXPECT_EQ(n, want) << what();
                }
            }
        }
    }
}

}  // namespace
