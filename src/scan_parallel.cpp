// Algorithm:
//
//     dispatcher (under the lock): hand out chunks in order of offset as the
//         chunk plan cuts them (chunk_plan.h), each with a sequence number
//         and a result from a pool of 2 per worker
//     worker, per chunk:
//         enter it into the ordered writer, which gives it a block for its
//             text (ordered_writer.h)
//         where the file maps and the chunk is all in memory, scan it in
//             place (scan_in_place.h) or read it, whichever way measures
//             faster as the scan goes (way_picker.h); otherwise read it
//             with positional reads into its own buffer, a piece at a time
//         scan it as if T zeros came before it (chunk_join.h), so that the
//             first run it ends tells its leading zeros; format its other
//             runs into blocks, handing each full one in for the next
//         hand in the last block
//     the writer, chunk by chunk in order: before a chunk's text, the lead
//         run joined with the run left open; after it, note where the run
//         now open began; a short read ends the input there, a failed
//         read the scan; the mapped pages no thread reads any more are let
//         go; the result goes back to its pool
//
// What it buys:
//  1. Several copies from the page cache at once: one copy is what bounds a
//     single reader (see scan_sequential.cpp). Where no copy at all is
//     faster, a chunk in memory is scanned where the page cache holds it;
//     which is faster depends on the machine, so both are timed. A chunk
//     not all in memory is read, since mapped pages that are not fault in
//     one by one.
//  2. Lines formatted on every core; the writer only copies text.
//  3. No worker waits for another while results and blocks are free, and
//     the chunk that is next to be written never waits at all: a worker
//     that waited for each chunk's turn made a chain of wake-ups, one per
//     chunk, and 8 threads ran slower than 4.
//  4. Bounded memory, all of it had before any thread starts: at most 2
//     results per worker and 4 blocks of text per worker are in flight,
//     however far one runs ahead; mapped pages only of the chunks in flight.
//  5. Chunks go out in order of offset, so the workers read close together
//     and readahead and rotating disks see a near-sequential stream.
#include "scan_parallel.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "chunk_join.h"
#include "chunk_plan.h"
#include "core.h"
#include "dispatch.h"
#include "ordered_writer.h"
#include "platform.h"
#include "report.h"
#include "scan_in_place.h"
#include "source.h"
#include "way_picker.h"

namespace zeroruns {
namespace {

constexpr size_t kTextSize = size_t{256} << 10;
constexpr unsigned kResultsPerWorker = 2;
constexpr unsigned kPooledTextsPerWorker = 2;  // besides the results' own
// Text per byte of input from which a report is written faster by one
// thread, by where it goes. Into a pipe the writer copies every byte of
// text, and text made on other cores reaches its cache cold. On a 15-core
// AMD EPYC KVM guest, 64 MiB at threshold 1 into `cat` (`bench/bench.py
// --only dense`, medians of 15 to 21 pairs, on a day when runs drifted by
// a third): at 1.4 bytes of text per byte the threads took 8-28% longer
// than one thread, and with this limit one thread takes over there, 16%
// faster than the threads; at 0.7 bytes the threads were 14% faster than
// one thread, at 0.35 bytes 38%. At 11 bytes one thread takes over either
// way. Into a regular file the write itself is the bound: there the
// threads won at 5 and 11 bytes (0.31 s against 0.39 s on one CPU, 0.70 s
// against 0.83 s) and lost at 40 (64 MiB of random bytes at threshold 0
// into a file on ext4: 3.06 s against 2.91 s; with this limit 2.65 s; on
// tmpfs 2.69 s, 2.48 s and 2.56 s; `bench/bench.py --only dense-outputs`).
// Into /dev/null and other devices the threads win at every density.
constexpr uint64_t kDenseTextPipe = 1;
constexpr uint64_t kDenseTextFile = 20;
// A chunk that is read goes through the worker's buffer this much at a time,
// so that the copy stays in the core's cache while it is scanned: on a
// 15-core AMD EPYC KVM guest with 1 MiB of L2 a core, 1 GiB page-cached on
// ext4 took 9% less time on 8 threads with 256 KiB than with 1 MiB, 5% less
// on 2 CPUs (medians of 21 pairs taken in turn); 128 KiB was no faster.
constexpr size_t kReadPiece = size_t{256} << 10;

// A stack of at most the room it was given, had up front without throwing:
// at the edge of memory even a thrown bad_alloc may find no room, and the
// workers must never need more once they run.
template <class T>
class FixedList {
  public:
    bool allocate(size_t room) {
        data_.reset(new (std::nothrow) T[room]);
        return data_ != nullptr;
    }
    void push_back(T v) { data_[n_++] = v; }  // never past the room, by how the pool is sized
    void pop_back() { --n_; }
    T& back() { return data_[n_ - 1]; }
    bool empty() const { return n_ == 0; }

  private:
    std::unique_ptr<T[]> data_;
    size_t n_ = 0;
};

// One chunk on its way: what the worker found, for the writer.
struct Result {
    Chunk chunk;
    ChunkScan cs;
    int error = 0;            // of a failed read
    uint64_t got = 0;         // bytes scanned
    uint64_t text_bytes = 0;  // all the text the chunk made
    Way way = Way::read;      // where it is in memory
};

// A worker's own memory, had before any thread starts: a worker allocates
// nothing, so it cannot fail for memory once it runs, and keeps nothing
// large on its stack, which may be only a few KiB.
class Parallel;
struct Worker {
    ReadBuffer buf;
    std::unique_ptr<Run[]> runs;  // kRunBatch of them
    Parallel* owner = nullptr;
    size_t index = 0;  // which worker, for the ordered writer
    // Its last chunk in memory, timed, for the way picker.
    bool timed = false;
    Way way = Way::read;
    uint64_t bytes = 0;
    uint64_t ns = 0;
};

class Parallel final : public OrderedWriter::Sink {
  public:
    Parallel(uint64_t size, uint64_t threshold, Output& out, const ScanPlan& plan)
        : file_(*plan.file),
          size_(size),
          threshold_(threshold),
          out_(out),
          plan_(plan),
          be_(best_backend()),
          writer_(*this),
          chunks_(file_, size, plan.chunk, file_.can_map() ? kMappedAlign : 0, 2 * kTextSize),
          ways_(plan.in_memory),
          end_(size),
          one_thread_from_(out.pipe() || out.terminal() ? kDenseTextPipe
                           : out.file()                 ? kDenseTextFile
                                                        : 0),
          mapped_(file_, kMappedAlign) {
        join_.threshold = threshold;
    }

    ScanStatus run(ScanState* rest);
    // Takes chunks and scans them, at most `chunks` of them.
    void work(Worker& w, uint64_t chunks = ~uint64_t{0});

    // As the ordered writer's sink, one chunk at a time in order.
    void begin(uint64_t seq) override;
    bool write(const char* p, size_t n) override;
    bool end(uint64_t seq) override;

  private:
    bool allocate(unsigned threads);
    bool take(Chunk& c);
    bool stopped_or_handed_over();
    void scan(Worker& w, Result& r);
    bool scan_read(Worker& w, Result& r, OrderedWriter::Block*& b, uint64_t from);
    bool scan_view(Worker& w, Result& r, OrderedWriter::Block*& b, const platform::View& v);
    bool put_runs(Result& r, OrderedWriter::Block*& b, Run* runs, size_t n);
    void stop();

    FileAccess& file_;
    const uint64_t size_;
    const uint64_t threshold_;
    Output& out_;
    const ScanPlan& plan_;
    const Backend& be_;
    OrderedWriter writer_;

    std::unique_ptr<Worker[]> workers_;
    std::unique_ptr<Result[]> results_;
    size_t result_count_ = 0;
    std::mutex m_;
    // Under the lock: the dispatcher, the results and how the scan ends.
    ChunkPlan chunks_;
    WayPicker ways_;
    FixedList<Result*> free_;
    std::condition_variable free_cv_;
    // Results in flight have consecutive sequence numbers, no more of them
    // than there are results, so seq % results tells them apart.
    std::unique_ptr<Result*[]> by_seq_;
    bool stop_ = false;
    // No more chunks are handed out: the ones in flight are written, and
    // one thread goes on from where the last of them ends.
    bool handed_over_ = false;
    ScanStatus status_ = ScanStatus::done;
    uint64_t end_;  // where the input ends
    // Text per byte from which one thread goes on alone, by where the
    // report goes; 0: never.
    const uint64_t one_thread_from_;
    // Only the writer's sink touches these, and out_.
    ChunkJoin join_;
    // The file mapped whole, where it maps: chunks in memory are scanned in
    // place. Workers let go of their own chunks' pages, the writer of those
    // that chunks share.
    MappedFile mapped_;
    size_t piece_ = 0;  // bytes read into a worker's buffer at a time
};

// Everything the workers will use, without throwing; false when some of it
// cannot be had.
bool Parallel::allocate(unsigned threads) {
    const size_t results = size_t{threads} * kResultsPerWorker;
    workers_.reset(new (std::nothrow) Worker[threads]);
    results_.reset(new (std::nothrow) Result[results]);
    by_seq_.reset(new (std::nothrow) Result*[results]());
    if (!workers_ || !results_ || !by_seq_ || !free_.allocate(results) ||
        !writer_.allocate(results, size_t{threads} * kPooledTextsPerWorker, kTextSize))
        return false;
    for (unsigned i = 0; i < threads; ++i) {
        Worker& w = workers_[i];
        w.index = i;
        w.runs.reset(new (std::nothrow) Run[kRunBatch]);
        if (!w.runs || !w.buf.allocate(piece_)) return false;
    }
    for (size_t i = 0; i < results; ++i) free_.push_back(&results_[i]);
    result_count_ = results;
    return true;
}

ScanStatus Parallel::run(ScanState* rest) {
    const unsigned threads = plan_.threads > 0 ? plan_.threads : 1;
    piece_ = std::min(plan_.chunk, kReadPiece);
    if (!allocate(threads)) return ScanStatus::no_memory;
    std::unique_ptr<platform::Thread[]> others(new (std::nothrow) platform::Thread[threads]);
    if (!others) return ScanStatus::no_memory;
    mapped_.map(size_);
    // Where one thread may go on alone, the first chunk is scanned and
    // written before any other thread starts: a report dense enough for its
    // output is then known at once, and no other thread is started at all.
    // (With every thread taking a first chunk, the 16 in flight made up to
    // 40 MB of text at threshold 0 before one thread took over, which the
    // head chunk formatted alone while the others waited for blocks.) Into
    // /dev/null, where the threads go on at any density, doing so gained
    // nothing clear on a 15-core AMD EPYC KVM guest: 0.92 to 1.05 of the
    // time on 8 and 64 MiB at thresholds 0 and 1 (15 to 25 pairs).
    if (one_thread_from_ > 0) work(workers_[0], 1);
    unsigned started = 0;
    for (unsigned i = 1; i < threads && !stopped_or_handed_over(); ++i, ++started) {
        const auto body = [](void* arg) {
            auto* w = static_cast<Worker*>(arg);
            w->owner->work(*w);
        };
        workers_[i].owner = this;
        // No more threads to be had: fewer do the work.
        if (!platform::start_thread(body, &workers_[i], &others[started])) break;
    }
    work(workers_[0]);
    for (unsigned i = 0; i < started; ++i) platform::join_thread(others[i]);
    mapped_.unmap();
    rest->threshold = threshold_;
    rest->pos = end_;
    rest->run_start = join_.open_start;
    return status_;
}

bool Parallel::stopped_or_handed_over() {
    const std::lock_guard<std::mutex> lock(m_);
    return stop_ || handed_over_;
}

void Parallel::work(Worker& w, uint64_t chunks) {
    // Faults of the mapped chunks are caught whatever signal mask the
    // thread inherited.
    struct GuardedThread {
        explicit GuardedThread(bool on) : on_(on) {
            if (on_) platform::begin_guarded_thread();
        }
        ~GuardedThread() {
            if (on_) platform::end_guarded_thread();
        }
        GuardedThread(const GuardedThread&) = delete;
        GuardedThread& operator=(const GuardedThread&) = delete;
        bool on_;
    } guarded(mapped_.mapped());
    for (uint64_t taken = 0; taken < chunks; ++taken) {
        Result* r = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_);
            if (w.timed) ways_.timed(w.way, w.bytes, w.ns);
            w.timed = false;
            free_cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
            Chunk c;
            if (!take(c)) return;
            r = free_.back();
            free_.pop_back();
            r->chunk = c;
            r->way = mapped_.mapped() && !c.zeros ? ways_.next(c.end - c.start) : Way::read;
            by_seq_[c.seq % result_count_] = r;
        }
        scan(w, *r);
    }
}

// The next chunk; false when there is none or the scan is over.
bool Parallel::take(Chunk& c) { return !stop_ && !handed_over_ && chunks_.next(&c); }

void Parallel::scan(Worker& w, Result& r) {
    const Chunk& c = r.chunk;
    OrderedWriter::Block* b = writer_.enter(c.seq, w.index);
    if (b == nullptr) return;  // the scan is over
    r.cs = begin_chunk(c.start, threshold_, size_);
    r.error = 0;
    r.text_bytes = 0;
    r.got = c.end - c.start;
    if (c.zeros) {
        skip_zeros(r.cs.st, r.got);
    } else {
        platform::View v;
        if (mapped_.mapped()) v = mapped_.view(c.start, c.end);
        const bool in_memory = mapped_.mapped() && mapped_.resident(v);
        const bool in_place = in_memory && r.way == Way::in_place;
        const auto began = std::chrono::steady_clock::now();
        const bool went_on = in_place ? scan_view(w, r, b, v) : scan_read(w, r, b, 0);
        if (in_place) mapped_.scanned(c.start, c.end);
        if (!went_on) return;  // the scan stopped meanwhile
        if (in_memory && r.got > 0 && ways_.times(c.end - c.start)) {
            w.timed = true;
            w.way = r.way;
            w.bytes = r.got;
            w.ns = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                             std::chrono::steady_clock::now() - began)
                                             .count());
        }
    }
    writer_.done(c.seq, b);
}

// Reads the chunk from its byte from on a piece at a time into the worker's
// buffer and scans it; a short read ends it, a failed one sets r.error.
// False when the scan stopped meanwhile.
bool Parallel::scan_read(Worker& w, Result& r, OrderedWriter::Block*& b, uint64_t from) {
    const uint64_t start = r.chunk.start;
    const uint64_t want = r.chunk.end - start;
    uint64_t have = from;
    while (have < want) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(want - have, piece_));
        size_t got = 0;
        while (got < piece) {
            const int64_t n =
                file_.read_at(w.buf.data() + got, piece - got, start + have + got, &r.error);
            if (n <= 0) break;  // the file ends early, or a read failed
            got += static_cast<size_t>(n);
        }
        const bool went_on =
            scan_stretch(be_, r.cs.st, w.buf.data(), got, w.runs.get(),
                         [&](Run* runs, size_t k) { return put_runs(r, b, runs, k); });
        if (!went_on) return false;
        have += got;
        if (got < piece) break;
    }
    r.got = have;
    return true;
}

// Scans a mapped chunk in place; a fault ends that and the chunk is read
// from where the faulting call began, and zeros that end the view are read
// again where they lie in its last page (scan_in_place.h says why). False
// when the scan stopped meanwhile.
bool Parallel::scan_view(Worker& w, Result& r, OrderedWriter::Block*& b, const platform::View& v) {
    size_t got = 0;
    const InPlace how = scan_in_place(be_, r.cs.st, v, w.runs.get(), &got,
                                      [&](Run* runs, size_t k) { return put_runs(r, b, runs, k); });
    if (how == InPlace::stopped) return false;
    if (how == InPlace::faulted) return scan_read(w, r, b, got);
    const size_t from = unproven_zeros(v, r.cs.st);
    r.cs.st.pos -= v.len - from;  // still in the run of zeros that ends the view
    return scan_read(w, r, b, from);
}

// Takes a batch of runs the back end reported for the chunk (chunk_join.h)
// and formats them into the chunk's blocks, handing each full one in for
// the next. False when the scan stopped meanwhile.
bool Parallel::put_runs(Result& r, OrderedWriter::Block*& b, Run* runs, size_t n) {
    const size_t lead = take_chunk_runs(r.cs, runs, n);
    runs += lead;
    n -= lead;
    while (n > 0) {
        if (b->used + kLongestReportLine + kReportSlack > b->size) {
            b = writer_.room(r.chunk.seq, b);
            if (b == nullptr) return false;
        }
        size_t took = 0;
        const size_t done = format_report(b->data + b->used, b->size - b->used, runs, n, &took);
        b->used += took;
        r.text_bytes += took;
        runs += done;
        n -= done;
    }
    return true;
}

// Before the chunk's text: the run its first non-zero byte ends, joined
// with the run left open before it.
void Parallel::begin(uint64_t seq) {
    const Result& r = *by_seq_[seq % result_count_];
    Run lead;
    if (r.cs.lead_known && join_lead(join_, r.cs, &lead)) out_.report(&lead, 1);
}

bool Parallel::write(const char* p, size_t n) {
    out_.write(p, n);
    if (!out_.failed()) return true;
    stop();
    return false;
}

// After the chunk's text: how it ends the run, the scan or neither; its
// result goes back to the pool.
bool Parallel::end(uint64_t seq) {
    Result& r = *by_seq_[seq % result_count_];
    join_tail(join_, r.cs);
    if (out_.terminal()) out_.flush();
    mapped_.written(r.chunk.start, r.chunk.end);
    const std::lock_guard<std::mutex> lock(m_);
    if (out_.failed()) {
        stop_ = true;
    } else if (r.error != 0) {
        status_ = ScanStatus::read_failed;
        stop_ = true;
    } else if (r.got < r.chunk.end - r.chunk.start) {
        // The file got shorter: it ends here, but never before a non-zero
        // byte that was read.
        end_ = std::max(r.chunk.start + r.got, join_.open_start);
        stop_ = true;
    }
    chunks_.written(r.got, r.text_bytes);
    if (!stop_ && !handed_over_ && one_thread_from_ > 0 && chunks_.dense(one_thread_from_)) {
        // A report dense enough for where it goes: one thread goes on after
        // the chunks in flight, whose text is made already or on its way.
        // (Stopping here threw that text away: 4% slower than one thread
        // into a pipe at 11 bytes of text a byte.)
        handed_over_ = true;
        end_ = chunks_.handed_out();
    }
    free_.push_back(&r);
    if (stop_ || handed_over_)
        free_cv_.notify_all();
    else
        free_cv_.notify_one();
    return !stop_;
}

void Parallel::stop() {
    const std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
    free_cv_.notify_all();
}

}  // namespace

ScanStatus scan_parallel(uint64_t size, uint64_t threshold, Output& out, const ScanPlan& plan,
                         ScanState* rest) {
    Parallel p(size, threshold, out, plan);
    return p.run(rest);
}

}  // namespace zeroruns
