// Algorithm:
//
//     dealer (under the lock, chunk_dealer.h): hand out chunks in order of
//         offset as the chunk plan cuts them (chunk_plan.h), each with a
//         sequence number and a result slot from a pool of 2 per worker
//     worker, per chunk:
//         enter it into the ordered writer, which gives it a block for its
//             text (ordered_writer.h)
//         read it with positional reads into its own buffer, a piece at
//             a time (chunk_reader.h)
//         scan it as if T zeros came before it (chunk_join.h), so that the
//             first run it ends tells its leading zeros; format its other
//             runs into blocks, handing each full one in for the next
//         hand in the last block
//     the writer, chunk by chunk in order: before a chunk's text, the lead
//         run joined with the run left open; after it, tell the dealer
//         what the chunk came to: it decides whether and where input ends
//
// What it buys:
//  1. Several copies from the page cache at once: one copy is what bounds a
//     single reader (scan_sequential.cpp), each piece scanned in cache.
//  2. Lines formatted on every core; the writer only copies text.
//  3. No worker waits for another while results and blocks are free, and
//     the chunk next to be written never waits at all: a worker that
//     waited for each chunk's turn made a chain of wake-ups, one per
//     chunk, and 8 threads ran slower than 4.
//  4. Bounded memory, had before any thread starts: at most 2 results and
//     4 blocks of text per worker in flight, however far one runs ahead.
//  5. Chunks go out in order of offset: the workers read close together,
//     and readahead and rotating disks see a near-sequential stream.
#include "readers/scan_parallel.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "kernel/core.h"
#include "kernel/dispatch.h"
#include "output/ordered_writer.h"
#include "platform/platform.h"
#include "readers/chunk_dealer.h"
#include "readers/chunk_join.h"
#include "readers/chunk_plan.h"
#include "readers/chunk_reader.h"
#include "readers/source.h"

namespace zeroruns {
namespace {

// Chosen, not tuned: text blocks of the output buffer's size, and results
// and blocks enough for a worker to run a chunk ahead (item 3 above).
constexpr size_t kTextSize = size_t{256} << 10;
constexpr unsigned kResultsPerWorker = 2;
constexpr unsigned kPooledTextsPerWorker = 2;  // besides the results' own

// One chunk on its way: what the worker found, for the writer.
struct Result {
    Chunk chunk;
    ChunkScan cs;
    ChunkOutcome outcome;
};

// A worker's own memory, had before any thread starts: it allocates
// nothing once it runs, and keeps nothing large on its stack.
class Parallel;
struct Worker {
    ReadBuffer buf;
    std::unique_ptr<Run[]> runs;  // kRunBatch of them
    Parallel* owner = nullptr;
    size_t index = 0;         // which worker, for the ordered writer
    size_t touched = 0;       // bytes of its buffer faulted in
    uint64_t read = 0;        // bytes of chunks it has read
    platform::Thread thread;  // its own, where it has one; kept until the join
};

class Parallel final : public OrderedWriter::Sink {
  public:
    Parallel(uint64_t size, const ScanState& from, Output& out, const ScanPlan& plan)
        : file_(*plan.file),
          size_(size),
          threshold_(from.threshold),
          out_(out),
          plan_(plan),
          be_(best_backend()),
          writer_(*this),
          reader_(file_, be_, writer_, std::min(plan.chunk, kReadPiece)),
          chunks_(file_, from.pos, size, plan.chunk, 2 * kTextSize),
          dealer_(chunks_, size, output_kind(out)) {
        join_.threshold = from.threshold;
        join_.open_start = from.run_start;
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
    bool over() {
        const std::lock_guard<std::mutex> lock(m_);
        return dealer_.over();
    }
    Result& result_of(uint64_t seq) {
        const std::lock_guard<std::mutex> lock(m_);
        return results_[dealer_.slot_of(seq)];
    }
    void scan(Worker& w, Result& r);
    void stop();

    FileAccess& file_;
    const uint64_t size_;
    const uint64_t threshold_;
    Output& out_;
    const ScanPlan& plan_;
    const Backend& be_;
    OrderedWriter writer_;
    const ChunkReader reader_;

    std::unique_ptr<Worker[]> workers_;
    std::unique_ptr<Result[]> results_;  // one for each of the dealer's slots
    std::mutex m_;
    // Under the lock: which chunk goes next and how the scan ends.
    ChunkPlan chunks_;
    ChunkDealer dealer_;
    std::condition_variable free_cv_;  // a slot went back, or the scan is over
    // Only the writer's sink touches this, and out_.
    ChunkJoin join_;
};

// Everything the workers will use, without throwing; false if any is not had.
bool Parallel::allocate(unsigned threads) {
    const size_t results = size_t{threads} * kResultsPerWorker;
    workers_.reset(new (std::nothrow) Worker[threads]);
    results_.reset(new (std::nothrow) Result[results]);
    if (!workers_ || !results_ || !dealer_.allocate(results) ||
        !writer_.allocate(results, size_t{threads} * kPooledTextsPerWorker, kTextSize))
        return false;
    for (unsigned i = 0; i < threads; ++i) {
        Worker& w = workers_[i];
        w.index = i;
        w.runs.reset(new (std::nothrow) Run[kRunBatch]);
        if (!w.runs || !w.buf.allocate(reader_.piece_size())) return false;
    }
    return true;
}

ScanStatus Parallel::run(ScanState* rest) {
    const unsigned threads = plan_.threads > 0 ? plan_.threads : 1;
    if (!allocate(threads)) return ScanStatus::no_memory;
    if (dealer_.may_hand_over()) work(workers_[0], 1);  // see may_hand_over
    unsigned started = 0;
    for (unsigned i = 1; i < threads && !over(); ++i, ++started) {
        const auto body = [](void* arg) {
            auto* w = static_cast<Worker*>(arg);
            w->owner->work(*w);
        };
        workers_[i].owner = this;
        // No more threads to be had: fewer do the work.
        if (!platform::start_thread(body, &workers_[i], &workers_[i].thread)) break;
    }
    work(workers_[0]);
    for (unsigned i = 1; i <= started; ++i) platform::join_thread(workers_[i].thread);
    rest->threshold = threshold_;
    rest->pos = dealer_.end();
    rest->run_start = join_.open_start;
    return dealer_.status();
}

void Parallel::work(Worker& w, uint64_t chunks) {
    for (uint64_t taken = 0; taken < chunks; ++taken) {
        Chunk c;
        size_t slot = 0;
        {
            std::unique_lock<std::mutex> lock(m_);
            ChunkDealer::Take t;
            free_cv_.wait(lock,
                          [&] { return (t = dealer_.take(&c, &slot)) != ChunkDealer::Take::wait; });
            if (t == ChunkDealer::Take::over) return;
        }
        Result& r = results_[slot];
        r.chunk = c;
        scan(w, r);
    }
}

void Parallel::scan(Worker& w, Result& r) {
    const Chunk& c = r.chunk;
    OrderedWriter::Block* b = writer_.enter(c.seq, w.index);
    if (b == nullptr) return;  // the scan is over
    r.cs = begin_chunk(c.start, threshold_, size_);
    r.outcome = ChunkOutcome{};
    r.outcome.got = c.end - c.start;
    if (c.zeros) {
        skip_zeros(r.cs.st, r.outcome.got);
    } else {
        const size_t piece = w.read < kFirstPiecesEnd
                                 ? std::min(kFirstReadPiece, reader_.piece_size())
                                 : reader_.piece_size();
        // The buffer's pages had before they are read into, on the worker's
        // own core: a page first touched inside the kernel's copy costs
        // more. On a 15-core AMD EPYC KVM guest (Zen 2, `bench/bench.py
        // --only sizes`) that took 0.84 of the time at 4 MiB, 0.91-0.93 at 8
        // and 16, 0.96 at 32.
        if (w.touched < piece) {
            std::memset(w.buf.data() + w.touched, 0, piece - w.touched);
            w.touched = piece;
        }
        w.read += r.outcome.got;
        if (!reader_.read(c, r.cs, &r.outcome, w.buf.data(), piece, w.runs.get(), b))
            return;  // the scan stopped meanwhile
    }
    writer_.done(c.seq, b);
}

// Before the chunk's text: the run its first non-zero byte ends, joined
// with the run left open before it.
void Parallel::begin(uint64_t seq) {
    const Result& r = result_of(seq);
    Run lead;
    if (r.cs.lead_known && join_lead(join_, r.cs, &lead)) out_.report(&lead, 1);
}

bool Parallel::write(const char* p, size_t n) {
    out_.write(p, n);
    if (!out_.failed()) return true;
    stop();
    return false;
}

// After the chunk's text: the dealer hears what it came to, and its slot
// goes back to the pool.
bool Parallel::end(uint64_t seq) {
    Result& r = result_of(seq);
    join_tail(join_, r.cs);
    if (out_.terminal()) out_.flush();
    r.outcome.write_failed = out_.failed();
    const std::lock_guard<std::mutex> lock(m_);
    const bool goes_on = dealer_.written(r.chunk, r.outcome, join_.open_start);
    if (dealer_.over())
        free_cv_.notify_all();
    else
        free_cv_.notify_one();
    return goes_on;
}

void Parallel::stop() {
    const std::lock_guard<std::mutex> lock(m_);
    dealer_.stop();
    free_cv_.notify_all();
}

}  // namespace

ScanStatus scan_parallel(uint64_t size, Output& out, const ScanPlan& plan, ScanState* st) {
    Parallel p(size, *st, out, plan);
    return p.run(st);
}

}  // namespace zeroruns
