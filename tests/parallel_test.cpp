// The parallel path against the byte-at-a-time model: small chunks and
// several threads, so that chunk boundaries fall at every alignment, inside
// long runs and in chunks of nothing but zeros; holes, read failures and a
// file that gets shorter during the scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif
#include <string>
#include <thread>
#include <vector>

#include "model.h"
#include "output/output.h"
#include "output/report.h"
#include "platform/platform.h"
#include "readers/chunk_plan.h"
#include "readers/chunk_reader.h"
#include "readers/file_access.h"
#include "readers/scan_file.h"
#include "test_files.h"

namespace {

using testfiles::Scratch;

// The file behind a descriptor, with faults put in at chosen points: every
// call is counted, and before a chosen one the file is cut short; reads from
// an offset on fail; the first size asked for lags behind the file.
class TestFile final : public zeroruns::FileAccess {
  public:
    struct Faults {
        uint64_t fail_at = UINT64_MAX;   // reads of the bytes from here fail with EIO
        uint64_t fail_len = UINT64_MAX;  // how many bytes from there fail
        int fail_delay_ms = 0;           // how long such a read takes to fail
        uint64_t cut_before = 0;         // the call (from 1) before which the file is cut; 0: none
        bool cut_on_read = false;        // or: before the first read that reaches past cut_to
        uint64_t cut_to = 0;
        bool lagging_size = false;  // the first size asked for is first_size
        uint64_t first_size = 0;
        // Every size asked for is this, more than the file holds, and the
        // system is asked about holes all the same: past the real end it
        // says there is no more data, as a stale size on a network or FUSE
        // filesystem does. 0: the file's own size.
        uint64_t stated_size = 0;
        bool holes = true;  // where the system can tell
    };
    TestFile(int fd, const std::string& path, const Faults& f)
        : sys_(fd, true), path_(path), f_(f) {}

    int64_t read_at(void* buf, size_t n, uint64_t offset, int* error) override {
        call(f_.cut_on_read && offset + n > f_.cut_to);
        if (offset >= f_.fail_at && offset - f_.fail_at < f_.fail_len) {
            std::this_thread::sleep_for(std::chrono::milliseconds(f_.fail_delay_ms));
            *error = EIO;
            return -1;
        }
        if (offset < f_.fail_at && offset + n > f_.fail_at)
            n = static_cast<size_t>(f_.fail_at - offset);
        const int64_t got = sys_.read_at(buf, n, offset, error);
        if (got > 0) read_bytes += static_cast<uint64_t>(got);
        ++reads;
        return got;
    }
    bool size(uint64_t* size) override {
        call();
        if (f_.lagging_size && !size_asked_.exchange(true)) {
            *size = f_.first_size;
            return true;
        }
        if (f_.stated_size > 0) {
            *size = f_.stated_size;
            return true;
        }
        return sys_.size(size);
    }
    bool holes_supported() override {
        return f_.holes && (f_.stated_size > 0 || sys_.holes_supported());
    }
    zeroruns::platform::Probe next_hole(uint64_t from, uint64_t* at) override {
        call();
        return sys_.next_hole(from, at);
    }
    zeroruns::platform::Probe next_data(uint64_t from, uint64_t* at) override {
        call();
        return sys_.next_data(from, at);
    }

    std::atomic<uint64_t> calls{0};
    std::atomic<uint64_t> read_bytes{0};
    std::atomic<uint64_t> reads{0};

  private:
    void call(bool cut = false) {
        const std::lock_guard<std::mutex> lock(m_);
        cut = cut || ++calls == f_.cut_before;
        if (cut && !cut_ && !testfiles::cut(path_, f_.cut_to)) std::abort();
        cut_ = cut_ || cut;
    }

    zeroruns::SystemFile sys_;
    std::string path_;
    Faults f_;
    std::atomic<bool> size_asked_{false};
    std::mutex m_;
    bool cut_ = false;
};

struct Scanned {
    std::string report;
    zeroruns::ScanStatus status = zeroruns::ScanStatus::done;
    bool written = true;  // the report went out whole
    uint64_t calls = 0;
    uint64_t read_bytes = 0;
    uint64_t reads = 0;
};

// Where a scan's report goes: read back, as if into a pipe (where a dense
// report is written by one thread), or into an output that fails every
// write (a full disk, or on Windows a pipe nobody reads).
enum class Into { read_back, read_back_as_pipe, read_back_as_file, failing };

std::FILE* failing_output() {
#ifdef _WIN32
    int fds[2];
    if (_pipe(fds, 4096, _O_BINARY) != 0) return nullptr;
    _close(fds[0]);
    return _fdopen(fds[1], "wb");
#else
    return std::fopen("/dev/full", "wb");
#endif
}

// Scans file on threads in chunks of chunk bytes, with faults put in; with
// probe, one thread reads that much first and the threads take the rest
// only if the report is dense by then.
Scanned scan(const std::string& file, uint64_t threshold, unsigned threads, size_t chunk,
             const TestFile::Faults& faults = {}, Into into = Into::read_back, uint64_t probe = 0,
             unsigned sparse_threads = 0) {
    Scanned s;
    std::FILE* out_file = into == Into::failing ? failing_output() : std::tmpfile();
    EXPECT_NE(out_file, nullptr);
    if (out_file == nullptr) return s;
    const int fd = zeroruns::platform::open_input(file.c_str());
    EXPECT_GE(fd, 0);
    {
        TestFile tf(fd, file, faults);
        zeroruns::ScanPlan plan;
        plan.threads = threads;
        plan.chunk = chunk;
        plan.file = &tf;
        plan.probe = probe;
        plan.sparse_threads = sparse_threads;
        const auto out = std::make_unique<zeroruns::Output>(fileno(out_file), false,
                                                            into == Into::read_back_as_pipe,
                                                            into == Into::read_back_as_file);
        s.status = zeroruns::scan_free_space(fd, threshold, *out, plan);
        s.written = out->flush();
        s.calls = tf.calls;
        s.read_bytes = tf.read_bytes;
        s.reads = tf.reads;
    }
    zeroruns::platform::close_input(fd);
    if (into != Into::failing) s.report = testfiles::read_back(out_file);
    std::fclose(out_file);
    return s;
}

// The report the model gives, with the platform's line ends.
std::string want(const std::vector<zeroruns::Run>& runs) {
    return model::report(runs, zeroruns::kNewline);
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
            const Scratch file(testfiles::temp_dir(), "parallel", data);
            for (const unsigned threads : {1u, 2u, 5u}) {
                for (const uint64_t t : kThresholds) {
                    const Scanned s = scan(file.path(), t, threads, chunk);
                    EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
                    ASSERT_EQ(s.report, want(model::runs(data, t)))
                        << "shape " << shape << ", chunks of " << chunk << ", " << threads
                        << " threads, threshold " << t;
                }
            }
        }
    }
}

// Chunks of the tool's own size on a file where each worker reads past its
// first 16 MiB: its first pieces are small, and the rest of its buffer is
// read into only from there.
TEST(Parallel, WorkersGoOnFromSmallPiecesToWholeOnes) {
    std::mt19937_64 rng(41);
    const uint64_t size = 2 * zeroruns::kFirstPiecesEnd + (3 << 20) + 12345;
    std::string data;
    for (const int shape : {1, 2, 0}) data += shaped(rng, shape, size / 3);
    const Scratch file(testfiles::temp_dir(), "parallel-pieces", data);
    for (const uint64_t t : {uint64_t{16}, uint64_t{4999}}) {
        const Scanned s = scan(file.path(), t, 2, zeroruns::chunk_for_size(data.size()));
        EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
        EXPECT_TRUE(s.report == want(model::runs(data, t))) << "threshold " << t;
        EXPECT_EQ(s.read_bytes, data.size());
    }
}

// Reports far larger than the text pool: workers wait for blocks, and the
// chunk that is next to be written writes its own as it goes. Into a pipe
// or a regular file, one thread takes over once the report is seen to be
// dense enough for it, which the first chunk shows before any other thread
// starts; below that density, and into anything else, the threads go on.
// Either way every byte is read once.
TEST(Parallel, DenseReportsRunTheTextPoolDry) {
    std::mt19937_64 rng(21);
    std::string dense(3 << 19, '\0');
    for (char& c : dense) c = static_cast<char>(rng() % 8 == 0 ? 0 : 1 + rng() % 255);
    // Dense only after 1 MiB without a line: one thread takes over after
    // chunks already handed out, and must go on from where they end, not
    // from the end of the chunk that showed the density.
    std::string late(1 << 20, '\x01');
    for (size_t i = 0; i < (3 << 19); ++i) late += static_cast<char>(i % 16 == 0 ? 0 : 1);
    for (const std::string* data : {&dense, &late}) {
        const Scratch file(testfiles::temp_dir(), "parallel", *data);
        for (const Into into :
             {Into::read_back, Into::read_back_as_pipe, Into::read_back_as_file}) {
            for (const uint64_t t : {0, 1}) {
                if (data == &late && t == 0) continue;  // a line a byte: slow to check
                for (const unsigned threads : {2u, 4u}) {
                    const Scanned s = scan(file.path(), t, threads, 256 << 10, {}, into);
                    const std::string what = std::string(data == &dense ? "dense" : "dense late") +
                                             ", " + std::to_string(threads) +
                                             " threads, threshold " + std::to_string(t);
                    EXPECT_EQ(s.status, zeroruns::ScanStatus::done) << what;
                    ASSERT_TRUE(s.report == want(model::runs(*data, t))) << what;
                    EXPECT_EQ(s.read_bytes, data->size()) << what;
                }
            }
        }
    }
}

// A smaller file: one thread reads the first block, and the rest goes on
// threads only if the report is dense by then and not bound for a pipe,
// with the run open at the switch carried across it, each byte read once,
// and a cut before or after the switch ending the report where it was cut.
// A file large enough for threads goes on them sparse as well (on fewer).
// Whether the threads took over shows in the reads: one thread reads a
// file's first 4 MiB 64 KiB at a time, the threads a chunk at a time.
TEST(Parallel, DenseReportGoesOnThreadsAfterOneThreadsFirstBlock) {
    constexpr uint64_t kBlock = 256 << 10;
    constexpr uint64_t kOneThreadsRead = 64 << 10;
    constexpr size_t kChunk = 16 << 10;
    std::mt19937_64 rng(23);
    std::string dense(3 << 19, '\0');
    for (char& c : dense) c = static_cast<char>(rng() % 8 == 0 ? 0 : 1 + rng() % 255);
    // A run of zeros across the switch, 100 KiB on either side of it.
    std::string across = dense;
    across.replace(kBlock - (100 << 10), 200 << 10, 200 << 10, '\0');
    // Dense only after the first block: one thread reads it all.
    std::string late(kBlock, '\x01');
    late += dense.substr(kBlock);
    const std::string sparse(3 << 19, '\x01');
    // Threshold 0 makes a line of every non-zero byte: dense on any data,
    // and too dense for threads into a file.
    const struct {
        const char* what;
        const std::string* data;
        uint64_t cut_to;  // before the first read past it; 0: no cut
        std::vector<uint64_t> thresholds;
        Into into;
        bool threads;             // whether the threads take over
        unsigned sparse_threads;  // for a sparse report: 0, one thread reads on
    } rows[] = {
        {"dense", &dense, 0, {0, 1}, Into::read_back, true, 0},
        {"dense into a file", &dense, 0, {1}, Into::read_back_as_file, true, 0},
        {"densest into a file", &dense, 0, {0}, Into::read_back_as_file, false, 0},
        {"dense into a pipe", &dense, 0, {0, 1}, Into::read_back_as_pipe, false, 0},
        {"run across the switch", &across, 0, {1}, Into::read_back, true, 0},
        {"dense late", &late, 0, {1}, Into::read_back, false, 0},
        {"sparse", &sparse, 0, {1}, Into::read_back, false, 0},
        {"dense, cut in the first block", &dense, 100 << 10, {0, 1}, Into::read_back, false, 0},
        {"dense, cut after the switch", &dense, 600 << 10, {0, 1}, Into::read_back, true, 0},
        {"sparse, threads' size", &sparse, 0, {1}, Into::read_back, true, 2},
        {"dense, threads' size", &dense, 0, {0, 1}, Into::read_back, true, 2},
        {"dense into a pipe, threads' size", &dense, 0, {0}, Into::read_back_as_pipe, false, 2},
    };
    for (const auto& row : rows) {
        const Scratch file(testfiles::temp_dir(), "parallel-switch", *row.data);
        TestFile::Faults f;
        f.cut_on_read = row.cut_to > 0;
        f.cut_to = row.cut_to;
        const std::string held = row.cut_to > 0 ? row.data->substr(0, row.cut_to) : *row.data;
        for (const uint64_t t : row.thresholds) {
            const Scanned s =
                scan(file.path(), t, 3, kChunk, f, row.into, kBlock, row.sparse_threads);
            const std::string what = std::string(row.what) + ", threshold " + std::to_string(t);
            EXPECT_EQ(s.status, zeroruns::ScanStatus::done) << what;
            ASSERT_TRUE(s.report == want(model::runs(held, t))) << what;
            EXPECT_EQ(s.read_bytes, held.size()) << what;
            const uint64_t one_thread_reads = held.size() / kOneThreadsRead + 2;
            if (row.threads)
                EXPECT_GT(s.reads, one_thread_reads) << what;
            else
                EXPECT_LE(s.reads, one_thread_reads) << what;
        }
    }
}

// Holes still only lengthen runs, and are not read: the reads ask for the
// data and at most a chunk around each hole's edges.
TEST(Parallel, HolesAreSkippedAndCountAsZeros) {
#ifdef _WIN32
    GTEST_SKIP() << "holes are read on Windows, never skipped";
#endif
    const Scratch file(testfiles::temp_dir(), "parallel-sparse");
    std::mt19937_64 rng(5);
    const std::string island = shaped(rng, 1, 20000);
    std::string data((16 << 20) + 7, '\0');
    for (const size_t a : {0, 3 << 20, (7 << 20) + 12345, 12 << 20}) data.replace(a, 20000, island);
    ASSERT_TRUE(testfiles::write_sparse(file.path(), data, 4096));
    for (const uint64_t t : {0, 1, 64, 4096, 1 << 20}) {
        const Scanned s = scan(file.path(), t, 3, 65536);
        EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
        ASSERT_EQ(s.report, want(model::runs(data, t))) << "threshold " << t;
        EXPECT_LE(s.read_bytes, uint64_t{8} * 3 * 65536) << "threshold " << t;
    }
}

// A sparse image with a little data every few hundred KiB, in chunks of the
// tool's own size: the holes inside a chunk are not read either, also where
// the file ends in one, and the reads come to at most twice the data plus
// 1 MiB.
TEST(Parallel, HolesInsideChunksAreNotRead) {
#ifdef _WIN32
    GTEST_SKIP() << "holes are read on Windows, never skipped";
#endif
    std::mt19937_64 rng(17);
    const std::string island = shaped(rng, 1, 4096);
    for (const size_t every : {size_t{512} << 10, size_t{1} << 20}) {
        const Scratch file(testfiles::temp_dir(), "parallel-fragmented");
        std::string data((size_t{24} << 20) + (700 << 10), '\0');
        uint64_t held = 0;
        for (size_t a = 0; a + (700 << 10) < data.size(); a += every, held += island.size())
            data.replace(a, island.size(), island);
        ASSERT_TRUE(testfiles::write_sparse(file.path(), data, 4096));
        for (const uint64_t t : {0, 64}) {
            const Scanned s = scan(file.path(), t, 3, zeroruns::kChunk);
            EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
            ASSERT_EQ(s.report, want(model::runs(data, t)))
                << "every " << every << " threshold " << t;
            EXPECT_LE(s.read_bytes, 2 * held + (1 << 20))
                << "every " << every << " threshold " << t;
        }
    }
}

// Large holes right after small ones, on threads and on one thread: a read
// or a chunk that reads through a small hole stops where the large one
// starts, so the reads come to at most twice the data and the small holes,
// a 256 KiB piece for each large hole, and 1 MiB. (Cut only at the next
// hole, a chunk that began in a small hole ran on through the large one.)
TEST(Parallel, LargeHolesAfterSmallOnesAreNotRead) {
#ifdef _WIN32
    GTEST_SKIP() << "holes are read on Windows, never skipped";
#endif
    std::mt19937_64 rng(23);
    const std::string island = shaped(rng, 1, 4096);
    const Scratch file(testfiles::temp_dir(), "parallel-small-then-large");
    std::string data;
    uint64_t small = 0;
    uint64_t large = 0;
    for (int i = 0; i < 12; ++i) {
        const size_t small_hole = (100 << 10) + (i % 3) * 40960;  // 100 to 180 KiB
        data.append(small_hole, '\0');
        data += island;
        data.append(size_t{4} << 20, '\0');
        data += island;
        small += small_hole;
        ++large;
    }
    data.append(size_t{3} << 20, '\0');  // and it ends in one
    ++large;
    ASSERT_TRUE(testfiles::write_sparse(file.path(), data, 4096));
    const uint64_t held = 24 * island.size();
    const uint64_t most = 2 * (held + small) + large * (256 << 10) + (1 << 20);
    for (const uint64_t probe : {uint64_t{0}, UINT64_MAX}) {
        for (const uint64_t t : {0, 64}) {
            const char* how = probe == 0 ? "threads" : "one thread";
            const Scanned s = scan(file.path(), t, 3, zeroruns::kChunk, {}, Into::read_back, probe);
            EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
            ASSERT_EQ(s.report, want(model::runs(data, t))) << how << ", threshold " << t;
            EXPECT_LE(s.read_bytes, most) << how << ", threshold " << t;
        }
    }
}

// Faults put in through the file, as one table:
// - a read that fails at one offset: the runs that end before it, nothing at
//   or past it, whichever thread reads what. Dense reports with a slow
//   failure make the other workers wait for text blocks meanwhile; none of
//   them may write once the scan has stopped;
// - a file cut short as a read first reaches past the cut: it ends there,
//   with no line for what was never read;
// - bytes appended after the size was taken: they are read after the chunks;
// - a size larger than the bytes there are (a device that ends early): the
//   input ends where the reads do;
// - a size larger than the bytes there are, that stays so, with the system
//   saying there is no data past the real end: no zeros are counted past
//   where a read shows the file to reach, on threads or on one thread,
//   where the hole said to be there starts inside a chunk or at its start,
//   and where the file really ends in a hole.
TEST(Parallel, FaultsThroughTheFile) {
    std::mt19937_64 rng(9);
    const std::string sparse = shaped(rng, 1, 20000);
    const std::string dense(1 << 20, '\x01');
    rng.seed(11);
    const std::string ending = shaped(rng, 1, 50000) + std::string(5000, '\0');
    rng.seed(13);
    const std::string appended = shaped(rng, 1, 300000);
    struct Row {
        std::string what;
        const std::string* data;
        TestFile::Faults faults;
        uint64_t threshold;
        unsigned threads;
        size_t chunk;
        zeroruns::ScanStatus status;
        std::vector<zeroruns::Run> runs;  // what the report must hold
        int rounds;
        Into into = Into::read_back;
        uint64_t probe = 0;   // as scan() takes it: UINT64_MAX reads on one thread
        bool sparse = false;  // its zeros written as holes
    };
    std::vector<Row> rows;
    const struct {
        const std::string* data;
        std::vector<uint64_t> fails;
        std::vector<uint64_t> thresholds;
        uint64_t bad;  // bytes that cannot be read, from the failure on
        size_t chunk;
        int delay_ms;
        int rounds;
    } failures[] = {
        {&sparse, {0, 1, 99, 100, 101, 5000, 19999}, {0, 1, 100}, UINT64_MAX, 100, 0, 1},
        {&sparse, {0, 150, 5000, 19999}, {0, 1, 100}, 1, 100, 0, 1},
        {&dense, {(64 << 10) + 5, (3 << 17) + 1}, {0}, 1, 64 << 10, 20, 4},
    };
    for (const auto& c : failures) {
        for (const uint64_t fail : c.fails) {
            for (const uint64_t t : c.thresholds) {
                std::vector<zeroruns::Run> before = model::runs(c.data->substr(0, fail), t);
                if (!before.empty() && before.back().start + before.back().length == fail)
                    before.pop_back();  // cut off by the failure: its length is unknown
                TestFile::Faults f;
                f.fail_at = fail;
                f.fail_len = c.bad;
                f.fail_delay_ms = c.delay_ms;
                rows.push_back({"failing at " + std::to_string(fail), c.data, f, t, 4, c.chunk,
                                zeroruns::ScanStatus::read_failed, before, c.rounds});
            }
        }
    }
    // A cut as the chunks reach past it; on dense data at threshold 0 (a run
    // per byte) the back end has handed in many batches of runs before it
    // reaches the cut, in a chunk of 64 KiB, and into a pipe the report is
    // dense enough for one thread to take over after that chunk, from where
    // the file now ends, not from the chunk's planned end.
    const struct {
        const std::string* data;
        uint64_t threshold;
        size_t chunk;
        std::vector<uint64_t> cuts;
    } cuts[] = {
        {&ending, 1, 1000, {1000, 1001, 4096, 23456, 50000, 50001}},
        {&dense, 0, 64 << 10, {20000, (64 << 10) + 4096}},
    };
    for (const auto& c : cuts) {
        for (const uint64_t cut : c.cuts) {
            const std::vector<zeroruns::Run> kept =
                model::runs(c.data->substr(0, cut), c.threshold);
            TestFile::Faults f;
            f.cut_on_read = true;  // every read past the cut comes after it
            f.cut_to = cut;
            const std::string at = std::to_string(cut);
            rows.push_back({"cut at " + at, c.data, f, c.threshold, 3, c.chunk,
                            zeroruns::ScanStatus::done, kept, 1});
            if (c.threshold == 0)
                rows.push_back({"into a pipe, cut at " + at, c.data, f, c.threshold, 3, c.chunk,
                                zeroruns::ScanStatus::done, kept, 1, Into::read_back_as_pipe});
        }
    }
    // A size that lags behind appended bytes, or one larger than what the
    // file holds, as a device may report: the reads find where it ends.
    for (const uint64_t seen : {0, 1, 65536, 200000, 299999, 300001, 370000, 1 << 20}) {
        TestFile::Faults f;
        f.lagging_size = true;
        f.first_size = seen;
        for (const uint64_t t : {1, 64})
            rows.push_back({"size seen as " + std::to_string(seen), &appended, f, t, 3, 65536,
                            zeroruns::ScanStatus::done, model::runs(appended, t), 1});
    }
    // A file of 1 MiB and 3 bytes, said to be 1 MiB longer: ending in data,
    // and ending in a real hole of its own.
    std::string held(size_t{1} << 20, '\0');
    held.replace(0, 3, "\x01\x02\x03");
    held.replace(70000, 1, "\x04");
    const std::string ends_in_data = held + std::string("\x05\0\x06", 3);
    const std::string ends_in_hole = held + std::string(size_t{600} << 10, '\0');
    for (const std::string* data : {&ends_in_data, &ends_in_hole}) {
        TestFile::Faults f;
        f.stated_size = data->size() + (1 << 20);
        const std::string what = data == &ends_in_data ? "ends in data" : "ends in a hole";
        for (const uint64_t t : {0, 1, 4096}) {
            const std::vector<zeroruns::Run> runs = model::runs(*data, t);
            // Threads in chunks of 64 KiB and 4 MiB (the hole said to be past
            // the end starts inside the first chunk), and one thread.
            rows.push_back({"threads, 64 KiB chunks, a stale size, " + what, data, f, t, 3, 65536,
                            zeroruns::ScanStatus::done, runs, 1, Into::read_back, 0, true});
            rows.push_back({"threads, 4 MiB chunks, a stale size, " + what, data, f, t, 3,
                            size_t{4} << 20, zeroruns::ScanStatus::done, runs, 1, Into::read_back,
                            0, true});
            rows.push_back({"one thread, a stale size, " + what, data, f, t, 3, 65536,
                            zeroruns::ScanStatus::done, runs, 1, Into::read_back, UINT64_MAX,
                            true});
        }
    }
    for (const Row& row : rows) {
        for (int round = 0; round < row.rounds; ++round) {
            // A fresh file each time: a cut changes it.
            const Scratch file(testfiles::temp_dir(), "parallel", *row.data);
            if (row.sparse) {
                ASSERT_TRUE(testfiles::write_sparse(file.path(), *row.data, 4096));
            }
            const Scanned s = scan(file.path(), row.threshold, row.threads, row.chunk, row.faults,
                                   row.into, row.probe);
            EXPECT_EQ(s.status, row.status) << row.what << ", threshold " << row.threshold;
            ASSERT_TRUE(s.report == want(row.runs))
                << row.what << ", threshold " << row.threshold << ": " << s.report.size()
                << " bytes of report against " << want(row.runs).size();
        }
    }
}

// The first failed write stops every worker: a report into a full disk
// reads little more of a large file than the chunks already in flight.
TEST(Parallel, FailedWriteStopsTheReads) {
    const std::string data(16 << 20, '\x01');
    const Scratch file(testfiles::temp_dir(), "parallel", data);
    for (const unsigned threads : {2u, 4u}) {
        const Scanned s = scan(file.path(), 0, threads, 64 << 10, {}, Into::failing);
        EXPECT_FALSE(s.written);
        EXPECT_EQ(s.status, zeroruns::ScanStatus::done);  // the output tells of the failure
        // At most two results per worker are in flight when the write fails.
        EXPECT_LE(s.read_bytes, uint64_t{4} * threads * (64 << 10)) << threads << " threads";
    }
}

namespace {

// What the model finds in data cut short at any end, asked quickly: the
// runs that a non-zero byte ends, and where the last non-zero byte before
// each offset is.
class Prefixes {
  public:
    Prefixes(const std::string& data, uint64_t threshold) : size_(data.size()), t_(threshold) {
        for (const zeroruns::Run& r : model::runs(data, threshold))
            if (r.start + r.length < size_) ended_.push_back(r);
        after_nonzero_.resize(size_ + 1);
        for (size_t i = 0; i < size_; ++i)
            after_nonzero_[i + 1] = data[i] != 0 ? i + 1 : after_nonzero_[i];
    }

    // Whether report is what the model finds in data cut at some end in
    // [least, size]: the lines a scan may print when the file was cut to
    // least bytes while it was read, since bytes read before the cut, and
    // holes seen before it, were what the file then held. The ends tried:
    // every page boundary and chunk boundary, least, and just past the last
    // non-zero byte before each.
    bool holds(const std::string& report, uint64_t least, uint64_t chunk) const {
        std::vector<zeroruns::Run> got;
        for (size_t at = 0; (at = report.find("Found ", at)) != std::string::npos; ++at) {
            unsigned long long length = 0;
            unsigned long long start = 0;
            if (std::sscanf(report.c_str() + at, "Found %llu (0x%*x) bytes of free space at %llx.",
                            &length, &start) != 2)
                return false;
            got.push_back({start, length});
        }
        if (model::report(got, zeroruns::kNewline) != report) return false;
        size_t same = 0;  // how many lines are the first runs the file's bytes end
        while (same < got.size() && same < ended_.size() && got[same] == ended_[same]) ++same;
        std::vector<uint64_t> ends = {least};
        if (!got.empty()) ends.push_back(got.back().start + got.back().length);
        for (uint64_t e = 0; e <= size_; e += 4096) ends.push_back(e);
        for (uint64_t e = 0; e <= size_; e += chunk) ends.push_back(e);
        const size_t n = ends.size();
        for (size_t i = 0; i < n; ++i)
            if (ends[i] <= size_) ends.push_back(after_nonzero_[ends[i]]);
        for (const uint64_t end : ends)
            if (end >= least && end <= size_ && cut_at(end, got, same)) return true;
        return false;
    }

    uint64_t threshold() const { return t_; }

  private:
    bool cut_at(uint64_t end, const std::vector<zeroruns::Run>& got, size_t same) const {
        const auto ended =
            static_cast<size_t>(std::lower_bound(ended_.begin(), ended_.end(), end,
                                                 [](const zeroruns::Run& r, uint64_t e) {
                                                     return r.start + r.length < e;
                                                 }) -
                                ended_.begin());
        const zeroruns::Run last{after_nonzero_[end], end - after_nonzero_[end]};
        const bool reported = last.length >= t_;
        return ended <= same && got.size() == ended + (reported ? 1 : 0) &&
               (!reported || got.back() == last);
    }

    uint64_t size_;
    uint64_t t_;
    std::vector<zeroruns::Run> ended_;
    std::vector<uint64_t> after_nonzero_;
};

}  // namespace

// The file cut short before each call the scan makes in turn, on the disk's
// filesystem and on tmpfs, dense and with holes: every line is a true run of
// the file as it was when read, never zeros past where it then ended.
TEST(Parallel, FileCutShortAtAnyPointGetsNoFalseLines) {
    constexpr size_t kChunk = 8 << 10;
    std::mt19937_64 rng(15);
    std::string dense = shaped(rng, 1, 24 * kChunk);
    std::string sparse(24 * kChunk + 7, '\0');
    for (const size_t at : {size_t{0}, 5 * kChunk + 100, 11 * kChunk, 17 * kChunk + 3})
        sparse.replace(at, 3 * kChunk, std::string(3 * kChunk, '\x01'));
    for (const std::string& dir : {testfiles::temp_dir(), testfiles::tmpfs_dir()}) {
        if (dir.empty()) continue;
        for (const std::string* data : {&dense, &sparse}) {
            const Scratch file(dir, "cut");
            // Zeros as holes where the system makes them.
            const auto write_it = [&] {
                ASSERT_TRUE(testfiles::write_sparse(file.path(), *data, kChunk / 4));
            };
            write_it();
            const Prefixes prefixes[] = {{*data, 1}, {*data, 4096}};
            {
                TestFile::Faults f;
                const uint64_t calls = scan(file.path(), 1, 3, kChunk, f).calls;
                for (uint64_t k = 1; k <= calls + 1; ++k) {
                    for (const uint64_t cut :
                         {uint64_t{0}, uint64_t{6 * kChunk + 11}, uint64_t{14 * kChunk}}) {
                        write_it();
                        f.cut_before = k;
                        f.cut_to = cut;
                        for (const Prefixes& p : prefixes) {
                            const uint64_t t = p.threshold();
                            if (t != 1) write_it();
                            const Scanned s = scan(file.path(), t, 3, kChunk, f);
                            EXPECT_EQ(s.status, zeroruns::ScanStatus::done);
                            ASSERT_TRUE(p.holds(s.report, cut, kChunk))
                                << dir << ", " << (data == &dense ? "dense" : "sparse")
                                << ", cut to " << cut << " before call " << k << ", threshold " << t
                                << ":\n"
                                << s.report.substr(s.report.size() > 600 ? s.report.size() - 600
                                                                         : 0);
                        }
                    }
                }
            }
        }
    }
}
