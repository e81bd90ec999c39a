// The report formatter and the output buffer against printf.
#include "output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model.h"

// The report line's numbers at every digit count, in decimal and hex, at the
// edges of the small-number table, and enough lines to cross the output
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
    for (const uint64_t v : {9, 10, 99, 100, 999, 1000}) runs.push_back({v, v});
    std::mt19937_64 rng(7);
    for (int i = 0; i < 30000; ++i) runs.push_back({rng() >> (rng() % 64), rng() % 12});
#ifdef _WIN32
    const char* newline = "\r\n";
#else
    const char* newline = "\n";
#endif
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        const auto out = std::make_unique<zeroruns::Output>(fileno(file), false);
        out->report(runs.data(), runs.size());
        ASSERT_TRUE(out->flush());
    }
    std::string got;
    std::rewind(file);
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) got.append(buf, n);
    std::fclose(file);
    const std::string want = model::report(runs, newline);
    const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
    const size_t at = static_cast<size_t>(diff.first - got.begin());
    const size_t line = got.rfind('\n', at) == std::string::npos ? 0 : got.rfind('\n', at) + 1;
    EXPECT_EQ(got.substr(line, 80), want.substr(line, 80)) << "first difference at byte " << at;
    EXPECT_EQ(got.size(), want.size());
}
