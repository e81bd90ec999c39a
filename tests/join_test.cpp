// The join of chunks scanned apart, on one thread and without files: every
// input cut at every offset into two chunks and at every pair of offsets
// into three, against the model.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chunked.h"
#include "model.h"

namespace {

// Runs of all lengths around the thresholds below, and stretches of zeros
// long enough to fill whole chunks.
std::vector<std::string> inputs() {
    std::mt19937_64 rng(77);
    std::vector<std::string> all = {"", std::string(1, '\0'), "\x01", std::string(90, '\0'),
                                    std::string(90, '\x01')};
    for (int shape = 0; shape < 3; ++shape) {
        std::string s(90, '\0');
        for (char& c : s) {
            const unsigned r = static_cast<unsigned>(rng() % 16);
            c = static_cast<char>(shape == 0   ? (r < 8 ? 0 : r)
                                  : shape == 1 ? (r < 13 ? 0 : r)
                                               : (r == 0 ? 1 : 0));
        }
        all.push_back(s);
    }
    return all;
}

const uint64_t kThresholds[] = {0, 1, 2, 3, 7, 64, 89, 90, 91, UINT64_MAX};

}  // namespace

TEST(Join, EveryCutIntoTwoAndThreeChunksMatchesTheModel) {
    const zeroruns::Backend& be = zeroruns::best_backend();
    for (const std::string& s : inputs()) {
        const auto* data = reinterpret_cast<const unsigned char*>(s.data());
        const size_t n = s.size();
        for (const uint64_t t : kThresholds) {
            const std::vector<zeroruns::Run> want = model::runs(s, t);
            for (const bool holes : {false, true}) {
                for (size_t a = 0; a <= n; ++a) {
                    ASSERT_EQ(chunked::scan(be, data, n, t, {a}, holes), want)
                        << n << " bytes cut at " << a << ", threshold " << t;
                    for (size_t b = a; b <= n; ++b)
                        ASSERT_EQ(chunked::scan(be, data, n, t, {a, b}, holes), want)
                            << n << " bytes cut at " << a << " and " << b << ", threshold " << t;
                }
            }
        }
    }
}
