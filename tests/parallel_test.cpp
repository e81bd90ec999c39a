// The parallel path against the byte-at-a-time model: small chunks and
// several threads, so that chunk boundaries fall at every alignment, inside
// long runs and in chunks of nothing but zeros; holes, read failures and a
// file that gets shorter during the scan.
#ifndef _WIN32
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "model.h"
#include "output.h"
#include "scan_file.h"

namespace {

struct Scanned {
    std::string report;
    zeroruns::ScanStatus status = zeroruns::ScanStatus::done;
};

std::string temp_file(const std::string& data) {
    char name[] = "/tmp/zeroruns-parallel-XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    return name;
}

Scanned scan(const std::string& file, uint64_t threshold, const zeroruns::ScanPlan& plan) {
    Scanned s;
    std::FILE* out_file = std::tmpfile();
    const int fd = open(file.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    {
        const auto out = std::make_unique<zeroruns::Output>(fileno(out_file), false);
        s.status = zeroruns::scan_free_space(fd, threshold, *out, plan);
        EXPECT_TRUE(out->flush());
    }
    close(fd);
    std::rewind(out_file);
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, out_file)) > 0;) s.report.append(buf, n);
    std::fclose(out_file);
    return s;
}

zeroruns::ScanPlan plan(unsigned threads, size_t chunk, zeroruns::ReadAtFn read_at = nullptr) {
    zeroruns::ScanPlan p;
    p.threads = threads;
    p.chunk = chunk;
    p.read_at = read_at;
    return p;
}

// Zero runs of lengths around the chunk sizes below, all zeros, and none.
std::string shaped(std::mt19937_64& rng, int shape, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n;) {
        switch (shape) {
            case 0:  // random bytes, a zero now and then
                s[i++] = static_cast<char>(rng() % 4 == 0 ? 0 : 1 + rng() % 255);
                break;
            case 1:  // runs of up to 300, single bytes between
                i += rng() % 301;
                if (i < n) s[i++] = static_cast<char>(1 + rng() % 255);
                break;
            case 2:  // long stretches of zeros
                i += rng() % 5000;
                if (i < n) s[i++] = '\x07';
                break;
            default:
                i = n;  // all zero
                break;
        }
    }
    return s;
}

// The reads the tests' own readers pass on to.
int64_t plain_read(int fd, void* buf, size_t n, uint64_t offset, int* error) {
    const ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
    if (got < 0) *error = errno;
    return got;
}

const uint64_t kThresholds[] = {0, 1, 2, 16, 64, 65, 300, 10000, UINT64_MAX};

}  // namespace

TEST(Parallel, MatchesModelOnSmallChunks) {
    std::mt19937_64 rng(2026);
    for (int shape = 0; shape < 4; ++shape) {
        const std::string whole = shaped(rng, shape, 3000 + rng() % 9000);
        for (const size_t chunk : {1, 2, 3, 63, 64, 65, 100, 256, 1000, 4096, 100000}) {
            // Chunks of a few bytes: one shape, and fewer of them.
            if (chunk < 60 && shape != 1) continue;
            const std::string data = chunk < 60 ? whole.substr(0, 700) : whole;
            const std::string file = temp_file(data);
            for (const unsigned threads : {1u, 2u, 5u}) {
                for (const uint64_t t : kThresholds) {
                    const Scanned s = scan(file, t, plan(threads, chunk));
                    EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
                    ASSERT_EQ(s.report, model::report(model::runs(data, t)))
                        << "shape " << shape << ", chunks of " << chunk << ", " << threads
                        << " threads, threshold " << t;
                }
            }
            unlink(file.c_str());
        }
    }
}

// Reports far larger than the text pool: workers wait for blocks, and the
// chunk that is next to be written writes its own as it goes.
TEST(Parallel, DenseReportsRunTheTextPoolDry) {
    std::mt19937_64 rng(21);
    std::string data(3 << 19, '\0');
    for (char& c : data) c = static_cast<char>(rng() % 8 == 0 ? 0 : 1 + rng() % 255);
    const std::string file = temp_file(data);
    for (const uint64_t t : {0, 1}) {
        for (const unsigned threads : {2u, 4u}) {
            const Scanned s = scan(file, t, plan(threads, 256 << 10));
            EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
            ASSERT_TRUE(s.report == model::report(model::runs(data, t)))
                << threads << " threads, threshold " << t;
        }
    }
    unlink(file.c_str());
}

// Holes still only lengthen runs, and are not read: the reads ask for the
// data and at most a chunk around each hole's edges.
namespace {
std::atomic<uint64_t> g_read_bytes{0};
int64_t counting_read(int fd, void* buf, size_t n, uint64_t offset, int* error) {
    const int64_t got = plain_read(fd, buf, n, offset, error);
    if (got > 0) g_read_bytes += static_cast<uint64_t>(got);
    return got;
}
}  // namespace

TEST(Parallel, HolesAreSkippedAndCountAsZeros) {
    const std::string file = "/tmp/zeroruns-parallel-sparse-" + std::to_string(getpid());
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::mt19937_64 rng(5);
    const std::string island = shaped(rng, 1, 20000);
    const off_t at[] = {0, 3 << 20, (7 << 20) + 12345, 12 << 20};
    for (off_t a : at) ASSERT_EQ(pwrite(fd, island.data(), island.size(), a), 20000);
    ASSERT_EQ(ftruncate(fd, (16 << 20) + 7), 0);
    close(fd);
    std::string data;
    {
        const int in = open(file.c_str(), O_RDONLY);
        char buf[1 << 16];
        for (ssize_t n; (n = read(in, buf, sizeof buf)) > 0;)
            data.append(buf, static_cast<size_t>(n));
        close(in);
    }
    for (const uint64_t t : {0, 1, 64, 4096, 1 << 20}) {
        g_read_bytes = 0;
        const Scanned s = scan(file, t, plan(3, 65536, counting_read));
        EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
        ASSERT_EQ(s.report, model::report(model::runs(data, t))) << "threshold " << t;
        EXPECT_LE(g_read_bytes.load(), uint64_t{8} * 3 * 65536) << "threshold " << t;
    }
    unlink(file.c_str());
}

// A read that fails at one offset: the runs that end before it are reported,
// nothing at or past it, whichever thread reads what.
namespace {
std::atomic<uint64_t> g_fail_at{0};
int64_t failing_read(int fd, void* buf, size_t n, uint64_t offset, int* error) {
    const uint64_t fail = g_fail_at;
    if (offset >= fail) {
        *error = EIO;
        return -1;
    }
    if (offset + n > fail) n = static_cast<size_t>(fail - offset);
    return plain_read(fd, buf, n, offset, error);
}
}  // namespace

TEST(Parallel, ReadFailureReportsOnlyWhatEndedBeforeIt) {
    std::mt19937_64 rng(9);
    const std::string data = shaped(rng, 1, 20000);
    const std::string file = temp_file(data);
    for (const uint64_t fail : {0, 1, 99, 100, 101, 5000, 19999}) {
        g_fail_at = fail;
        for (const uint64_t t : {0, 1, 100}) {
            std::vector<zeroruns::Run> want = model::runs(data.substr(0, fail), t);
            if (!want.empty() && want.back().start + want.back().length == fail)
                want.pop_back();  // cut off by the failure: its length is unknown
            const Scanned s = scan(file, t, plan(4, 100, failing_read));
            EXPECT_EQ(s.status, zeroruns::ScanStatus::read_failed);
            ASSERT_EQ(s.report, model::report(want))
                << "failing at " << fail << ", threshold " << t;
        }
    }
    unlink(file.c_str());
}

// The file gets shorter during the scan: the scan ends where it now ends,
// with no line for what was never read.
namespace {
int g_truncate_fd = -1;
uint64_t g_truncate_to = 0;
std::mutex g_truncate_mutex;
bool g_truncated = false;
// Every read that reaches past the cut comes after it.
int64_t truncating_read(int fd, void* buf, size_t n, uint64_t offset, int* error) {
    if (offset + n > g_truncate_to) {
        const std::lock_guard<std::mutex> lock(g_truncate_mutex);
        if (!g_truncated && ftruncate(g_truncate_fd, static_cast<off_t>(g_truncate_to)) != 0)
            std::abort();
        g_truncated = true;
    }
    return plain_read(fd, buf, n, offset, error);
}
}  // namespace

TEST(Parallel, FileThatGetsShorterEndsThere) {
    std::mt19937_64 rng(11);
    const std::string data = shaped(rng, 1, 50000) + std::string(5000, '\0');
    for (const uint64_t cut : {1000, 1001, 23456, 50000, 50001}) {
        const std::string file = temp_file(data);
        g_truncate_fd = open(file.c_str(), O_WRONLY);
        g_truncate_to = cut;
        g_truncated = false;
        const Scanned s = scan(file, 1, plan(3, 1000, truncating_read));
        close(g_truncate_fd);
        EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
        ASSERT_EQ(s.report, model::report(model::runs(data.substr(0, cut), 1))) << "cut at " << cut;
        unlink(file.c_str());
    }
}
#endif
