// The input reader on sparse files: what it yields adds up to the file's
// bytes, large holes are stepped over, small ones read through in whole
// blocks; and where a hole ends when the file changes between questions.
#include "readers/source.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "test_files.h"

namespace {

// A file whose size and data are whatever the case says, in turn.
class ScriptedFile final : public zeroruns::FileAccess {
  public:
    ScriptedFile(std::vector<uint64_t> sizes, zeroruns::platform::Probe probe, uint64_t data)
        : sizes_(std::move(sizes)), probe_(probe), data_(data) {}
    int64_t read_at(void*, size_t, uint64_t, int* error) override {
        *error = 5;
        return -1;
    }
    bool size(uint64_t* size) override {
        if (asked_ >= sizes_.size() || sizes_[asked_] == UINT64_MAX) return false;
        *size = sizes_[asked_++];
        return true;
    }
    bool holes_supported() override { return true; }
    zeroruns::platform::Probe next_hole(uint64_t, uint64_t*) override {
        return zeroruns::platform::Probe::failed;
    }
    zeroruns::platform::Probe next_data(uint64_t, uint64_t* at) override {
        *at = data_;
        return probe_;
    }

  private:
    std::vector<uint64_t> sizes_;  // UINT64_MAX: the question fails
    size_t asked_ = 0;
    zeroruns::platform::Probe probe_;
    uint64_t data_;
};

}  // namespace

// The hole from 1000 on, with the size asked before and after where its data
// starts: a file that grew meanwhile may have anything in its new bytes, and
// one cut short has nothing past its new end. A hole to the end stops the
// tail short of that size, to be read all the same.
TEST(HoleEnd, NeverPastWhatTheFileHeldAllAlong) {
    using zeroruns::platform::Probe;
    constexpr uint64_t kAt = 1000;
    constexpr uint64_t T = zeroruns::kHoleTail;
    constexpr uint64_t kNone = UINT64_MAX;
    const struct {
        const char* what;
        std::vector<uint64_t> sizes;
        uint64_t data;
        uint64_t limit;
        uint64_t end;
        Probe probe;
        bool known;
    } cases[] = {
        {"data further on", {T + 9000, T + 9000}, 5000, kNone, 5000, Probe::found, true},
        {"only a hole to the end", {T + 9000, T + 9000}, 0, kNone, 9000, Probe::none, true},
        {"grown while asked", {T + 9000, T + 50000}, 0, kNone, 9000, Probe::none, true},
        {"cut short before asked", {T + 9000, T + 4000}, 0, kNone, 4000, Probe::none, true},
        {"cut short to before the hole", {T + 9000, 500}, 0, kNone, kAt, Probe::none, true},
        {"cut after data was found", {T + 9000, 3000}, 5000, kNone, 3000, Probe::found, true},
        {"a hole to the end within the tail", {T + 950, T + 950}, 0, kNone, kAt, Probe::none, true},
        {"past the limit", {T + 9000, T + 9000}, 0, T + 6000, 6000, Probe::none, true},
        {"data past the limit", {9000, 9000}, 8000, 6000, 6000, Probe::found, true},
        {"no size before", {kNone}, 0, kNone, 0, Probe::none, false},
        {"no size after", {9000, kNone}, 0, kNone, 0, Probe::none, false},
        {"the file changed under the probe", {9000, 9000}, 0, kNone, 0, Probe::failed, false},
    };
    for (const auto& c : cases) {
        ScriptedFile file(c.sizes, c.probe, c.data);
        uint64_t end = 0;
        ASSERT_EQ(zeroruns::hole_end(file, kAt, c.limit, &end), c.known) << c.what;
        if (c.known) {
            EXPECT_EQ(end, c.end) << c.what;
        }
    }
}

// A plain file, read to its end by the reader as the tool reads it: every
// byte once, then the end.
TEST(Source, YieldsEveryByteOfAPlainFile) {
    std::string data(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < data.size(); i += 1 + i % 5000) data[i] = static_cast<char>(1 + i % 250);
    const testfiles::Scratch file(testfiles::temp_dir(), "source", data);
    const int fd = zeroruns::platform::open_input(file.path().c_str());
    ASSERT_GE(fd, 0);
    zeroruns::Source source(fd);
    std::vector<unsigned char> buf(1 << 20);
    std::string got;
    zeroruns::Block b;
    do {
        source.next(buf.data(), buf.size(), b);
        got.append(b.zeros, '\0');
        got.append(reinterpret_cast<const char*>(b.data), b.len);
    } while (b.error == 0 && !b.end);
    zeroruns::platform::close_input(fd);
    EXPECT_EQ(b.error, 0);
    EXPECT_TRUE(got == data) << got.size() << " bytes read of " << data.size();
}

// Holes are read like any other bytes on Windows: what follows is for
// systems that say where they are.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kCap = size_t{1} << 20;

struct Yield {
    std::string bytes;  // data and holes alike, as the scanner sees them
    size_t steps = 0;
    size_t holes = 0;  // steps that stepped over a hole
    int error = 0;
};

Yield read_all(const std::string& file) {
    Yield y;
    const int fd = open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << file;
    if (fd < 0) return y;
    zeroruns::Source source(fd);
    std::vector<unsigned char> buf(kCap);
    for (;;) {
        zeroruns::Block b;
        source.next(buf.data(), buf.size(), b);
        ++y.steps;
        y.holes += b.zeros != 0 ? 1 : 0;
        y.bytes.append(b.zeros, '\0');
        y.bytes.append(reinterpret_cast<const char*>(b.data), b.len);
        if (b.error != 0 || b.end) {
            y.error = b.error;
            break;
        }
    }
    close(fd);
    return y;
}

// A file of islands of data between holes, both of the given sizes; true
// when the filesystem kept the holes.
bool make_islands(const std::string& file, size_t island, size_t hole, size_t total) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    const std::string data(island, '\x5a');
    bool ok = true;
    for (size_t at = 0; at + island <= total && ok; at += island + hole)
        ok =
            pwrite(fd, data.data(), island, static_cast<off_t>(at)) == static_cast<ssize_t>(island);
    ok = ok && ftruncate(fd, static_cast<off_t>(total)) == 0;
    struct stat st;
    ok = ok && fstat(fd, &st) == 0;
    close(fd);
    return ok && static_cast<uint64_t>(st.st_blocks) * 512 < total;
}

class SourceTest : public testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        std::string tmpl = std::string(GetParam()) + "/zeroruns-source-XXXXXX";
        if (mkdtemp(&tmpl[0]) == nullptr) GTEST_SKIP() << "no scratch folder in " << GetParam();
        dir_ = tmpl;
    }
    void TearDown() override {
        if (!dir_.empty() && std::system(("rm -rf '" + dir_ + "'").c_str()) != 0)
            ADD_FAILURE() << "cannot remove " << dir_;
    }
    std::string dir_;
};

// 4 KiB islands and holes: asking where each hole ends would cost more than
// reading it, so the reader takes whole blocks.
TEST_P(SourceTest, ReadsThroughSmallHolesInWholeBlocks) {
    const std::string file = dir_ + "/fragmented";
    const size_t total = 8 * kCap + 4096;
    if (!make_islands(file, 4096, 4096, total)) GTEST_SKIP() << "no holes on " << GetParam();
    const Yield y = read_all(file);
    EXPECT_EQ(y.error, 0);
    EXPECT_TRUE(y.bytes == testfiles::read_back(file));
    EXPECT_LE(y.steps, total / kCap + 2);
}

// Holes of a whole block or more are stepped over, wherever they start.
TEST_P(SourceTest, StepsOverLargeHoles) {
    for (const size_t island : {size_t{1}, size_t{4096}, size_t{70000}, kCap + 5}) {
        const std::string file = dir_ + "/islands";
        const size_t hole = 3 * kCap;
        const size_t total = 4 * (island + hole);
        if (!make_islands(file, island, hole, total)) GTEST_SKIP() << "no holes on " << GetParam();
        const Yield y = read_all(file);
        EXPECT_EQ(y.error, 0);
        EXPECT_TRUE(y.bytes == testfiles::read_back(file)) << "islands of " << island;
        EXPECT_EQ(y.holes, 4u) << "islands of " << island;  // the last one ends the file
    }
}

// A large hole a little over a block long right after a small one: the read
// through the small hole stops where the large one starts, which is then
// stepped over whole. (A read that ran on into it left less than a block
// of it, which was read.)
TEST_P(SourceTest, StepsOverALargeHoleAfterASmallOne) {
    const std::string file = dir_ + "/small-then-large";
    const size_t small = 200 << 10;
    const size_t large = kCap + (200 << 10);
    const std::string island(4096, '\x5a');
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(pwrite(fd, island.data(), island.size(), static_cast<off_t>(at)), 4096);
        at += island.size() + small;
        ASSERT_EQ(pwrite(fd, island.data(), island.size(), static_cast<off_t>(at)), 4096);
        at += island.size() + large;
    }
    ASSERT_EQ(pwrite(fd, island.data(), island.size(), static_cast<off_t>(at)), 4096);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    close(fd);
    if (static_cast<uint64_t>(st.st_blocks) * 512 >= at)
        GTEST_SKIP() << "no holes on " << GetParam();
    const Yield y = read_all(file);
    EXPECT_EQ(y.error, 0);
    EXPECT_TRUE(y.bytes == testfiles::read_back(file));
    EXPECT_EQ(y.holes, 4u);
}

INSTANTIATE_TEST_SUITE_P(Filesystems, SourceTest, testing::Values("/tmp", "/dev/shm"),
                         [](const testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param + 1) == "tmp" ? "disk" : "tmpfs";
                         });

}  // namespace
#endif
