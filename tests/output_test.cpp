// The report formatter and the output buffer against printf.
#include "output/output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "output/report.h"
#include "test_files.h"

namespace {

std::string written(const std::function<void(zeroruns::Output&)>& fill, bool as_pipe = false) {
    std::FILE* file = std::tmpfile();
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return "";
    {
        const auto out = std::make_unique<zeroruns::Output>(fileno(file), false, as_pipe);
        fill(*out);
        EXPECT_TRUE(out->flush());
    }
    std::string got = testfiles::read_back(file);
    std::fclose(file);
    return got;
}

}  // namespace

// The report line's numbers at every digit count, in decimal and hex, every
// length in and just past the table of line prefixes, and enough lines to cross the output
// buffer's end many times: the formatter writes whole words past each number
// and must never let that show.
TEST(Output, FormatsLikePrintf) {
    std::vector<zeroruns::Run> runs;
    for (unsigned bits = 0; bits <= 64; ++bits) {
        const uint64_t p = bits == 64 ? 0 : uint64_t{1} << bits;
        for (const uint64_t v : {p - 1, p, p + 1, p * 9 + 5}) {
            runs.push_back({v, bits});
            runs.push_back({bits, v});
            runs.push_back({v, v});
        }
    }
    for (uint64_t v = 0; v <= 1100; ++v) runs.push_back({v * 4099, v});  // the prefix table's edges
    std::mt19937_64 rng(7);
    for (int i = 0; i < 30000; ++i) runs.push_back({rng() >> (rng() % 64), rng() % 12});
    const std::string got =
        written([&](zeroruns::Output& out) { out.report(runs.data(), runs.size()); });
    const std::string want = model::report(runs, zeroruns::kNewline);
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    const size_t at = static_cast<size_t>(diff.first - got.begin());
    const size_t line = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
    EXPECT_EQ(got.substr(line, 80), want.substr(line, 80)) << "first difference at byte " << at;
    EXPECT_EQ(got.size(), want.size());
}

// Text longer than the whole buffer, after some already in it, and lines of
// the longest kind (20-digit lengths, 16-digit offsets) crossing the buffer's
// end many times: the sanitizer build checks every store on the way.
TEST(Output, LongTextAndLongestLinesCrossTheBufferEnd) {
    std::string text(3 * zeroruns::Output::kSize + 17, '\0');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    EXPECT_TRUE(written([&](zeroruns::Output& out) {
                    out.write("head", 4);
                    out.write(text.data(), text.size());
                    out.write("tail", 4);
                }) == "head" + text + "tail");
    // Pieces a little under the size that goes out uncopied are copied in,
    // and fill the buffer at every turn with some left over; pieces of that
    // size go out between them.
    for (const bool pipe : {false, true}) {
        const size_t uncopied =
            pipe ? zeroruns::Output::kUncopiedIntoPipe : zeroruns::Output::kUncopied;
        const std::string piece = text.substr(0, uncopied - 3);
        const std::string whole = text.substr(0, uncopied);
        std::string want = "head";
        const std::string got = written(
            [&](zeroruns::Output& out) {
                out.write("head", 4);
                for (int i = 0; i < 40; ++i) {
                    const std::string& p = i % 7 == 6 ? whole : piece;
                    out.write(p.data(), p.size());
                    want += p;
                }
            },
            pipe);
        EXPECT_TRUE(got == want) << (pipe ? "into a pipe" : "elsewhere");
    }

    std::vector<zeroruns::Run> runs;
    runs.reserve(20000);
    std::mt19937_64 rng(17);
    for (int i = 0; i < 20000; ++i)
        runs.push_back({UINT64_MAX - rng() % 1000, UINT64_MAX / 2 + rng() % (UINT64_MAX / 2)});
    const std::string got = written([&](zeroruns::Output& out) {
        out.write("x", 1);  // the lines then end the buffer at every offset in turn
        out.report(runs.data(), runs.size());
    });
    EXPECT_TRUE(got == "x" + model::report(runs, zeroruns::kNewline));
}

// Lines and text in turn, small pieces of each, from the first 64 KiB
// blocks on into whole-buffer ones: both kinds of write must fill the
// buffer to the same end, whichever block size it is at.
TEST(Output, LinesAndTextInTurnThroughEveryBlockSize) {
    std::mt19937_64 rng(29);
    const std::string text(3001, 't');
    std::string want;
    const std::string got = written([&](zeroruns::Output& out) {
        for (int batch = 0; batch < 600; ++batch) {
            std::vector<zeroruns::Run> runs(1 + rng() % 150);
            for (zeroruns::Run& r : runs) r = {rng() >> (rng() % 64), rng()};
            const size_t n = 1 + rng() % text.size();
            out.report(runs.data(), runs.size());
            out.write(text.data(), n);
            want += model::report(runs, zeroruns::kNewline) + text.substr(0, n);
        }
    });
    ASSERT_GT(want.size(), zeroruns::Output::kFirstBlocksEnd + 2 * zeroruns::Output::kSize);
    EXPECT_TRUE(got == want);
}

// The formatter never writes at or past dst + room, whatever room it is
// given, down to none: a guard after the room must come back untouched, and
// what it wrote must be whole lines.
TEST(Output, FormatterStaysWithinItsRoom) {
    std::vector<zeroruns::Run> runs;
    for (unsigned digits = 1; digits <= 16; ++digits) {
        const uint64_t hex = digits == 16 ? UINT64_MAX : (uint64_t{1} << (4 * digits)) - 1;
        runs.push_back({hex, UINT64_MAX});  // the longest lengths, with starts of every width
        runs.push_back({hex, 7});
        runs.push_back({hex, 999});
    }
    constexpr size_t kGuard = 64;
    for (size_t room = 0; room <= 3 * zeroruns::kLongestReportLine; ++room) {
        for (size_t first = 0; first < runs.size(); ++first) {
            std::vector<char> buf(room + kGuard, '#');
            size_t used = 0;
            const size_t done =
                zeroruns::format_report(buf.data(), room, &runs[first], runs.size() - first, &used);
            ASSERT_LE(used, room);
            EXPECT_EQ(std::string(buf.begin() + static_cast<std::ptrdiff_t>(room), buf.end()),
                      std::string(kGuard, '#'))
                << "room " << room << ", from run " << first;
            const std::string want =
                model::report(std::vector<zeroruns::Run>(
                                  runs.begin() + static_cast<std::ptrdiff_t>(first),
                                  runs.begin() + static_cast<std::ptrdiff_t>(first + done)),
                              zeroruns::kNewline);
            ASSERT_EQ(std::string(buf.data(), used), want) << "room " << room;
        }
    }
}
