// Every back end against the byte-at-a-time model: known cases, random
// inputs of several shapes in every alignment, every split into blocks, tight
// output room, holes, offsets past 4 GiB and buffers that end at a guard page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernel/core.h"
#include "kernel/dispatch.h"
#include "known_cases.h"
#include "model.h"
#include "test_backends.h"

#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

using zeroruns::Backend;

using zeroruns::ScanState;

namespace {

// Scans data cut at the given offsets (ascending, inside the data), with room
// for cap runs per call, starting at offset base.
std::vector<zeroruns::Run> scan(const Backend& be, const unsigned char* data, size_t n,
                                uint64_t threshold, const std::vector<size_t>& cuts = {},
                                size_t cap = 1024, uint64_t base = 0) {
    ScanState st;
    st.threshold = threshold;
    st.pos = st.run_start = base;
    std::vector<zeroruns::Run> found;
    std::vector<zeroruns::Run> out(cap);
    size_t from = 0;
    for (size_t b = 0; b <= cuts.size(); ++b) {
        const size_t to = b < cuts.size() ? cuts[b] : n;
        while (from < to) {
            size_t k = 0;
            const size_t used = be.scan(st, data + from, to - from, out.data(), cap, &k);
            EXPECT_TRUE(used > 0 || k > 0);
            if (used == 0 && k == 0) return found;
            found.insert(found.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(k));
            from += used;
        }
    }
    EXPECT_EQ(st.pos, base + n);
    zeroruns::Run last;
    if (zeroruns::final_run(st, &last)) found.push_back(last);
    return found;
}

std::vector<zeroruns::Run> scan(const Backend& be, const std::string& data, uint64_t threshold,
                                const std::vector<size_t>& cuts = {}, size_t cap = 1024) {
    return scan(be, reinterpret_cast<const unsigned char*>(data.data()), data.size(), threshold,
                cuts, cap);
}

std::string show(const std::vector<zeroruns::Run>& runs) { return model::report(runs); }

// Random inputs of the shapes that matter: no structure, sparse zero runs,
// runs whose lengths sit at the chunk sizes, all zero, no zero at all.
std::string random_input(std::mt19937_64& rng, int shape, size_t n) {
    std::string s(n, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    switch (shape) {
        case 0:
            for (char& c : s) c = static_cast<char>(byte(rng));
            break;
        case 1:  // about one byte in ten zero, in runs of 0 to 200
            for (size_t i = 0; i < n;) {
                if (rng() % 100 < 6) {
                    const size_t len = std::min<size_t>(rng() % 201, n - i);
                    i += len;  // already zero
                } else {
                    s[i++] = static_cast<char>(1 + rng() % 255);
                }
            }
            break;
        case 2: {  // runs of 60..70 and 124..132, split by single bytes
            const size_t lengths[] = {0,  1,  2,  31, 32,  33,  61,  62,
                                      63, 64, 65, 66, 126, 127, 128, 129};
            for (size_t i = 0; i < n;) {
                i += lengths[rng() % (sizeof lengths / sizeof lengths[0])];
                if (i < n) s[i++] = static_cast<char>(1 + rng() % 255);
            }
            break;
        }
        case 3:
            break;  // all zero
        default:
            for (char& c : s) c = static_cast<char>(1 + rng() % 255);
            break;
    }
    return s;
}

// Around the word path's edges: 15 and 23 need one and two zero words in a
// row, 263 needs 32 (a whole group), 271 more than a group holds, 519 needs
// 64 (a whole superblock of two groups), 527 more than one holds.
const uint64_t kThresholds[] = {0,  1,  2,  3,  7,   14,  15,  16,  23,  24,  31,  32,        33,
                                62, 63, 64, 65, 127, 128, 200, 263, 271, 519, 527, UINT64_MAX};

}  // namespace

TEST(Model, KnownCases) {
    struct Case {
        std::string data;
        uint64_t threshold;
        std::vector<zeroruns::Run> runs;
    };
    std::vector<Case> cases;
    for (const known::Case& k : known::cases()) cases.push_back({k.data, k.threshold, k.runs});
    const Case more[] = {
        // Runs that end inside one 64-byte chunk, at the longest lengths that
        // fit there, and just past them.
        {"\x01" + std::string(62, '\0') + "\x01", 62, {{1, 62}}},
        {"\x01" + std::string(62, '\0') + "\x01", 63, {}},
        {"\x01" + std::string(61, '\0') + "\x01\x01", 61, {{1, 61}}},
        {"\x01" + std::string(61, '\0') + "\x01\x01", 62, {}},
        {std::string(63, '\0') + "\x01", 63, {{0, 63}}},
        {std::string(63, '\0') + "\x01", 64, {}},
        {std::string(64, '\0') + "\x01", 64, {{0, 64}}},
        {std::string(64, '\0') + "\x01", 65, {}},
        {"\x01" + std::string(63, '\0') + "\x01", 63, {{1, 63}}},
        {"\x01" + std::string(63, '\0') + "\x01", 64, {}},
    };
    cases.insert(cases.end(), std::begin(more), std::end(more));
    const auto backends = testbackends::usable();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "input of " << c.data.size() << " bytes, threshold " << c.threshold);
        EXPECT_EQ(show(model::runs(c.data, c.threshold)), show(c.runs));
        for (const Backend* be : backends)
            EXPECT_EQ(show(scan(*be, c.data, c.threshold)), show(c.runs)) << be->name;
    }
    for (const known::Case& k : known::cases()) EXPECT_EQ(model::report(k.runs), k.report);
}

TEST(Backends, PortableFirstAndTheBestIsUsable) {
    const auto backends = testbackends::usable();
    ASSERT_GE(backends.size(), 1u);
    EXPECT_STREQ(backends.front()->name, "portable");
    std::string names;
    for (const Backend* be : backends) names += std::string(" ") + be->name;
    std::printf("back ends this CPU runs, all tested here:%s; chosen: %s\n", names.c_str(),
                zeroruns::best_backend().name);
#if defined(__aarch64__)
    EXPECT_STREQ(zeroruns::best_backend().name, "neon");
#endif
    EXPECT_TRUE(std::any_of(backends.begin(), backends.end(),
                            [](const Backend* b) { return b == &zeroruns::best_backend(); }));
}

// Random shapes at every alignment of the first byte, cut at random places.
TEST(Backends, MatchModelOnRandomInputsAtEveryAlignment) {
    std::mt19937_64 rng(20261220);
    std::vector<unsigned char> buffer(4096 + 128);
    for (const Backend* be : testbackends::usable()) {
        for (int shape = 0; shape < 5; ++shape) {
            for (size_t align = 0; align < 64; ++align) {
                const size_t n = rng() % 4096;
                const std::string input = random_input(rng, shape, n);
                std::copy(input.begin(), input.end(),
                          buffer.begin() + static_cast<std::ptrdiff_t>(align));
                const unsigned char* data = buffer.data() + align;
                std::vector<size_t> cuts;
                for (size_t c = rng() % 5; c > 0 && n > 0; --c) cuts.push_back(rng() % n);
                std::sort(cuts.begin(), cuts.end());
                for (uint64_t t : kThresholds) {
                    const size_t cap = (rng() & 1) != 0 ? zeroruns::kMinRunCapacity : 1024;
                    ASSERT_EQ(show(scan(*be, data, n, t, cuts, cap)), show(model::runs(data, n, t)))
                        << be->name << " shape " << shape << " align " << align << " threshold "
                        << t;
                }
            }
        }
    }
}

// Every way to cut short inputs into blocks, down to single bytes.
TEST(Backends, MatchModelOnEverySplitOfShortInputs) {
    std::mt19937_64 rng(7);
    for (const Backend* be : testbackends::usable()) {
        for (int round = 0; round < 12; ++round) {
            const size_t n = 1 + rng() % 13;
            std::string input(n, '\0');
            for (char& c : input) c = (rng() % 3 == 0) ? static_cast<char>(1 + rng() % 255) : '\0';
            for (uint64_t t : {0, 1, 2, 3, 5}) {
                const std::string want = show(model::runs(input, t));
                for (uint32_t mask = 0; mask < (1u << (n - 1)); ++mask) {
                    std::vector<size_t> cuts;
                    for (size_t i = 0; i + 1 < n; ++i)
                        if ((mask & (1u << i)) != 0) cuts.push_back(i + 1);
                    ASSERT_EQ(show(scan(*be, input, t, cuts)), want)
                        << be->name << " cuts " << mask;
                }
            }
        }
    }
}

// One cut at every offset of inputs that span several chunks, and every
// offset of one cut of 1, 2 and 3 blocks around each chunk edge.
TEST(Backends, MatchModelOnEveryCutOfLongerInputs) {
    std::mt19937_64 rng(11);
    for (const Backend* be : testbackends::usable()) {
        for (int shape = 1; shape < 4; ++shape) {
            const std::string input = random_input(rng, shape, 400);
            for (uint64_t t : {0, 1, 33, 64, 130}) {
                const std::string want = show(model::runs(input, t));
                for (size_t cut = 0; cut <= input.size(); ++cut) {
                    ASSERT_EQ(show(scan(*be, input, t, {cut})), want) << be->name << " cut " << cut;
                    const size_t next =
                        std::min(input.size(), cut + 1 + static_cast<size_t>(rng() % 130));
                    ASSERT_EQ(show(scan(*be, input, t, {cut, next})), want)
                        << be->name << " cut " << cut;
                }
            }
        }
    }
}

// Runs that end or start near the edge of a 256-byte group or a 512-byte
// superblock amid data with no zeros, the case where a back end may skip
// most of one.
TEST(Backends, MatchModelAtGroupEdges) {
    std::mt19937_64 rng(13);
    std::string input(1024, '\0');
    for (char& c : input) c = static_cast<char>(1 + rng() % 255);
    std::vector<size_t> edges;
    for (const size_t middle : {256, 512})
        for (size_t edge = middle - 12; edge <= middle + 12; ++edge) edges.push_back(edge);
    for (const Backend* be : testbackends::usable()) {
        for (uint64_t t = 13; t <= 40; ++t) {
            for (size_t len = t - 1; len <= t + 1; ++len) {
                for (const size_t edge : edges) {
                    for (const bool ends_at_edge : {true, false}) {
                        std::string s = input;
                        const size_t from = ends_at_edge ? edge - len : edge;
                        std::fill(s.begin() + static_cast<std::ptrdiff_t>(from),
                                  s.begin() + static_cast<std::ptrdiff_t>(from + len), '\0');
                        ASSERT_EQ(show(scan(*be, s, t)), show(model::runs(s, t)))
                            << be->name << " threshold " << t << " run " << from << "+" << len;
                    }
                }
            }
        }
    }
}

// A run that begins in the last word of a superblock with nothing else to
// look at, so that where it starts is still to be worked out, then goes on
// through whole superblocks of zeros (the case that skips them with two
// compares) and ends in a later one, or at the input's end.
TEST(Backends, MatchModelThroughZeroSuperblocksAfterADeferredStart) {
    std::mt19937_64 rng(29);
    std::string input(2048, '\0');
    for (char& c : input) c = static_cast<char>(1 + rng() % 255);
    for (const Backend* be : testbackends::usable()) {
        for (const uint64_t t : {15, 16, 32, 519, 527, 600}) {
            for (size_t begins = 1; begins < 8; ++begins) {  // zeros ending superblock 0
                for (const size_t end : {1024, 1025, 1029, 1100, 1536, 1537, 2048}) {
                    std::string s = input;
                    std::fill(s.begin() + static_cast<std::ptrdiff_t>(512 - begins),
                              s.begin() + static_cast<std::ptrdiff_t>(end), '\0');
                    ASSERT_EQ(show(scan(*be, s, t)), show(model::runs(s, t)))
                        << be->name << " threshold " << t << " zeros " << 512 - begins << " to "
                        << end;
                }
            }
        }
    }
}

// Zero stretches handed over as holes instead of bytes give the same runs.
TEST(Backends, HolesCountAsZeros) {
    std::mt19937_64 rng(3);
    for (const Backend* be : testbackends::usable()) {
        for (int round = 0; round < 200; ++round) {
            const std::string input = random_input(rng, 1 + round % 3, rng() % 3000);
            const uint64_t t = kThresholds[rng() % (sizeof kThresholds / sizeof kThresholds[0])];
            ScanState st;
            st.threshold = t;
            std::vector<zeroruns::Run> found;
            std::vector<zeroruns::Run> out(1024);
            for (size_t i = 0; i < input.size();) {
                // Either the zero stretch starting here, as a hole, or any
                // bytes, scanned.
                const bool zeros = input[i] == '\0' && (rng() & 1) != 0;
                size_t j = i;
                if (zeros)
                    while (j < input.size() && input[j] == '\0') ++j;
                else
                    j = std::min(input.size(), i + 1 + static_cast<size_t>(rng() % 300));
                if (zeros) {
                    zeroruns::skip_zeros(st, j - i);
                } else {
                    for (size_t from = i; from < j;) {
                        size_t k = 0;
                        from += be->scan(
                            st, reinterpret_cast<const unsigned char*>(input.data()) + from,
                            j - from, out.data(), out.size(), &k);
                        found.insert(found.end(), out.begin(),
                                     out.begin() + static_cast<std::ptrdiff_t>(k));
                    }
                }
                i = j;
            }
            zeroruns::Run last;
            if (zeroruns::final_run(st, &last)) found.push_back(last);
            ASSERT_EQ(show(found), show(model::runs(input, t))) << be->name << " round " << round;
        }
    }
}

// Offsets and lengths are 64-bit: a scan that starts just below 4 GiB.
TEST(Backends, OffsetsPast4GiB) {
    std::mt19937_64 rng(5);
    const uint64_t base = (uint64_t{1} << 32) - 100;
    for (const Backend* be : testbackends::usable()) {
        const std::string input = random_input(rng, 2, 1000);
        for (uint64_t t : {0, 1, 64}) {
            std::vector<zeroruns::Run> want = model::runs(input, t);
            for (zeroruns::Run& r : want) r.start += base;
            EXPECT_EQ(show(scan(*be, reinterpret_cast<const unsigned char*>(input.data()),
                                input.size(), t, {}, 1024, base)),
                      show(want))
                << be->name;
        }
    }
    // A run that started before 4 GiB and ends after it, longer than 2^32.
    ScanState st;
    st.threshold = 1;
    st.pos = (uint64_t{1} << 33) + 5;
    st.run_start = 1;
    const unsigned char one = 1;
    zeroruns::Run out[zeroruns::kMinRunCapacity];
    size_t k = 0;
    zeroruns::best_backend().scan(st, &one, 1, out, zeroruns::kMinRunCapacity, &k);
    ASSERT_EQ(k, 1u);
    EXPECT_EQ(show({out[0]}), "Found 8589934596 (0x200000004) bytes of free space at 1.\n");
}

#ifdef __linux__
// Inputs that end right before, or start right after, an unmapped page: a
// back end that loads a byte outside its input faults here.
TEST(Backends, StayInsideTheirInput) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    auto* base = static_cast<unsigned char*>(map);
    ASSERT_EQ(mprotect(base, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(base + 2 * page, page, PROT_NONE), 0);
    unsigned char* first = base + page;
    std::mt19937_64 rng(9);
    for (size_t i = 0; i < page; ++i)
        first[i] = (rng() % 4 == 0) ? static_cast<unsigned char>(rng()) : 0;
    for (const Backend* be : testbackends::usable()) {
        for (size_t n = 0; n <= 200; ++n) {
            for (uint64_t t : {0, 1, 40}) {
                const unsigned char* at_end = first + page - n;
                ASSERT_EQ(show(scan(*be, at_end, n, t)), show(model::runs(at_end, n, t)))
                    << be->name << " " << n;
                ASSERT_EQ(show(scan(*be, first, n, t)), show(model::runs(first, n, t)))
                    << be->name << " " << n;
            }
        }
    }
    munmap(map, 3 * page);
}
#endif
