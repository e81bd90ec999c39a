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
        OutputKind out;
        uint64_t text;
        uint64_t bytes;
        Writer want;
    } cases[] = {
        // Nothing read or nothing written yet: sparse.
        {OutputKind::other, 0, 0, Writer::sparse},
        {OutputKind::file, 100, 0, Writer::sparse},
        {OutputKind::pipe_or_terminal, 0, 1000, Writer::sparse},
        // Just under a byte of text a byte, and just at it.
        {OutputKind::other, 999, 1000, Writer::sparse},
        {OutputKind::other, 1000, 1000, Writer::threads},
        {OutputKind::file, 999, 1000, Writer::sparse},
        {OutputKind::file, 1000, 1000, Writer::threads},
        {OutputKind::pipe_or_terminal, 999, 1000, Writer::sparse},
        {OutputKind::pipe_or_terminal, 1000, 1000, Writer::one_thread},
        // A file from 20 bytes a byte; /dev/null never.
        {OutputKind::file, 19999, 1000, Writer::threads},
        {OutputKind::file, 20000, 1000, Writer::one_thread},
        {OutputKind::other, 40000, 1000, Writer::threads},
        {OutputKind::other, UINT64_MAX, 1, Writer::threads},
        // Counts past what 20 times a byte count can hold.
        {OutputKind::file, UINT64_MAX, kHuge, Writer::threads},
        {OutputKind::file, kHuge - 1, kHuge, Writer::sparse},
        {OutputKind::pipe_or_terminal, kHuge, kHuge, Writer::one_thread},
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
