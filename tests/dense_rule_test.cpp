// The dense rule as a table: for each kind of output, the densities on
// either side of its limits, and inputs too large for text per byte to be
// multiplied out.
#include "readers/dense_rule.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using zeroruns::OutputKind;
using zeroruns::Writer;

TEST(DenseRule, AnswersByOutputAndDensity) {
    constexpr uint64_t kHuge = UINT64_MAX / 4;
    const struct {
        uint64_t text;
        uint64_t bytes;
        OutputKind out;
        Writer want;
    } cases[] = {
        // Nothing read or nothing written yet: sparse.
        {0, 0, OutputKind::other, Writer::sparse},
        {100, 0, OutputKind::file, Writer::sparse},
        {0, 1000, OutputKind::pipe_or_terminal, Writer::sparse},
        // Just under a byte of text a byte, and just at it.
        {999, 1000, OutputKind::other, Writer::sparse},
        {1000, 1000, OutputKind::other, Writer::threads},
        {999, 1000, OutputKind::file, Writer::sparse},
        {1000, 1000, OutputKind::file, Writer::threads},
        {999, 1000, OutputKind::pipe_or_terminal, Writer::sparse},
        {1000, 1000, OutputKind::pipe_or_terminal, Writer::one_thread},
        // A file from 20 bytes a byte; /dev/null never.
        {19999, 1000, OutputKind::file, Writer::threads},
        {20000, 1000, OutputKind::file, Writer::one_thread},
        {40000, 1000, OutputKind::other, Writer::threads},
        {UINT64_MAX, 1, OutputKind::other, Writer::threads},
        // Counts past what 20 times a byte count can hold.
        {UINT64_MAX, kHuge, OutputKind::file, Writer::threads},
        {kHuge - 1, kHuge, OutputKind::file, Writer::sparse},
        {kHuge, kHuge, OutputKind::pipe_or_terminal, Writer::one_thread},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zeroruns::dense_rule(c.out, c.text, c.bytes), c.want)
            << static_cast<int>(c.out) << ": " << c.text << " bytes of text for " << c.bytes;
    }
    EXPECT_TRUE(zeroruns::one_thread_may_write(OutputKind::pipe_or_terminal));
    EXPECT_TRUE(zeroruns::one_thread_may_write(OutputKind::file));
    EXPECT_FALSE(zeroruns::one_thread_may_write(OutputKind::other));
}

}  // namespace
