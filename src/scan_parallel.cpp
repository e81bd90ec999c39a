// Algorithm:
//
//     dispatcher (under the lock): hand out chunks in order of offset, each
//         with a sequence number; a hole of a whole chunk or more becomes
//         one chunk of known zeros, never read
//     worker, per chunk, with a result from a pool of 2 per worker:
//         read it whole with positional reads into its own buffer
//         scan it as if T zeros came before it (begin_chunk), so that the
//             first run it ends tells its leading zeros; format its other
//             runs into text blocks from a shared pool
//         put the result in its slot; if no one is writing, write results
//             in order while the next one is ready: the lead run joined
//             with the run left open, the text; note where the run now open
//             began; give the result and its blocks back to the pools
//     a worker that finds no free block waits for one, unless its chunk is
//     next to be written: then it becomes the writer and writes as it
//     goes; a short read ends the input there, a failed one the scan
//
// What it buys:
//  1. Several copies from the page cache at once: one copy is what bounds a
//     single reader (see scan_file.cpp).
//  2. Lines formatted on every core; the writer only copies text.
//  3. No worker waits for another while results and blocks are free: a
//     worker that waited for each chunk's turn made a chain of wake-ups, one
//     per chunk, and 8 threads ran slower than 4; one that wrote its chunk
//     itself once its text filled formatted everything after that alone.
//  4. Bounded memory: the pools are fixed, so at most 2 results per worker
//     and 4 blocks of text per worker are in flight, however far one runs
//     ahead.
//  5. Chunks go out in order of offset, so the workers read close together
//     and readahead and rotating disks see a near-sequential stream.
#include "scan_parallel.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include "chunk_join.h"
#include "core.h"
#include "dispatch.h"
#include "holes.h"
#include "platform.h"
#include "report.h"
#include "source.h"

namespace zeroruns {
namespace {

constexpr size_t kTextSize = size_t{256} << 10;
constexpr unsigned kResultsPerWorker = 2;
constexpr uint64_t kMinChunk = uint64_t{64} << 10;
constexpr unsigned kTextsPerWorker = 4;  // 2 of them the results' own

// A list of at most the room it was given, had up front without throwing:
// at the edge of memory even a thrown bad_alloc may find no room, and the
// workers must never need more once they run.
template <class T>
class FixedList {
  public:
    bool allocate(size_t room) {
        data_.reset(new (std::nothrow) T[room]);
        room_ = data_ ? room : 0;
        return data_ != nullptr;
    }
    void push_back(T v) { data_[n_++] = v; }  // never past the room, by how the pools are sized
    void pop_back() { --n_; }
    T& back() { return data_[n_ - 1]; }
    T& operator[](size_t i) { return data_[i]; }
    void erase(size_t i) { data_[i] = data_[--n_]; }  // the order is not kept
    void clear() { n_ = 0; }
    bool empty() const { return n_ == 0; }
    size_t size() const { return n_; }
    T* begin() { return data_.get(); }
    T* end() { return data_.get() + n_; }

  private:
    std::unique_ptr<T[]> data_;
    size_t n_ = 0;
    size_t room_ = 0;
};

struct Chunk {
    uint64_t seq = 0;
    uint64_t start = 0;
    uint64_t end = 0;
    bool zeros = false;  // a hole: known zeros, not read
};

struct Text {
    char* data = nullptr;
    size_t used = 0;
    bool shared = false;  // from the pool, not a result's own
};

// One chunk's scan, waiting to be written.
struct Result {
    Chunk chunk;
    ChunkScan cs;
    int error = 0;            // of a failed read
    uint64_t got = 0;         // bytes scanned
    Text own;                 // always there, so that the next chunk can go on
    FixedList<Text*> texts;   // in order, own first; the last may have room left
    uint64_t text_bytes = 0;  // all the text the chunk made
    bool lead_written = false;
};

// A worker's own memory, had before any thread starts: a worker allocates
// nothing, so it cannot fail for memory once it runs, and keeps nothing
// large on its stack, which may be only a few KiB.
class Parallel;
struct Worker {
    ReadBuffer buf;
    std::unique_ptr<Run[]> runs;  // kRunBatch of them
    Parallel* owner = nullptr;
};

class Parallel {
  public:
    Parallel(uint64_t size, uint64_t threshold, Output& out, const ScanPlan& plan)
        : file_(*plan.file),
          size_(size),
          threshold_(threshold),
          out_(out),
          plan_(plan),
          be_(best_backend()),
          holes_(file_, true),
          end_(size) {
        join_.threshold = threshold;
    }

    ScanStatus run(ScanState* rest);

    void work(Worker& w);

  private:
    bool allocate(unsigned threads);
    bool take(Chunk& c);
    void plan_chunk(Chunk& c);
    void scan(Worker& w, Result& r);
    bool put_runs(Result& r, bool& writer, const Run* runs, size_t n);
    bool new_text(Result& r, bool& writer);
    void write(Result& r);
    void free_texts(FixedList<Text*>& texts);
    void finish(Result& r);
    void write_ready(std::unique_lock<std::mutex>& lock);
    void wake_all();

    FileAccess& file_;
    const uint64_t size_;
    const uint64_t threshold_;
    Output& out_;
    const ScanPlan& plan_;
    const Backend& be_;

    std::unique_ptr<Worker[]> workers_;
    std::unique_ptr<Result[]> results_;
    size_t result_count_ = 0;
    std::unique_ptr<char[]> text_memory_;
    std::unique_ptr<Text[]> texts_;
    std::mutex m_;
    // Under the lock: the dispatcher, the results and how the scan ends.
    HoleFinder holes_;
    uint64_t next_ = 0;
    uint64_t next_seq_ = 0;
    FixedList<Result*> free_;
    std::condition_variable free_cv_;
    FixedList<Text*> free_texts_;
    FixedList<uint64_t> text_waiters_;  // chunks whose workers wait for a block
    // Results in flight have consecutive sequence numbers, no more of them
    // than there are results, so seq % slots tells their slots apart.
    std::unique_ptr<Result*[]> slots_;
    std::unique_ptr<std::condition_variable[]> slot_cv_;  // a worker waiting for a block
    uint64_t turn_ = 0;                                   // the next chunk to write
    uint64_t scanned_ = 0;                                // bytes in chunks written
    uint64_t text_made_ = 0;                              // and the text they made
    bool writing_ = false;                                // someone is the writer
    bool stop_ = false;
    ScanStatus status_ = ScanStatus::done;
    uint64_t end_;  // where the input ends
    // Only the writer touches these, and out_.
    ChunkJoin join_;
};

// Everything the workers will use, without throwing; false when some of it
// cannot be had.
bool Parallel::allocate(unsigned threads) {
    const size_t results = size_t{threads} * kResultsPerWorker;
    const size_t shared = size_t{threads} * kTextsPerWorker - results;
    workers_.reset(new (std::nothrow) Worker[threads]);
    results_.reset(new (std::nothrow) Result[results]);
    texts_.reset(new (std::nothrow) Text[shared]);
    text_memory_.reset(new (std::nothrow) char[(results + shared) * kTextSize]);
    slots_.reset(new (std::nothrow) Result*[results]());
    slot_cv_.reset(new (std::nothrow) std::condition_variable[results]);
    if (!workers_ || !results_ || !texts_ || !text_memory_ || !slots_ || !slot_cv_ ||
        !free_.allocate(results) || !free_texts_.allocate(shared) ||
        !text_waiters_.allocate(results))
        return false;
    for (unsigned i = 0; i < threads; ++i) {
        Worker& w = workers_[i];
        w.runs.reset(new (std::nothrow) Run[kRunBatch]);
        if (!w.runs || !w.buf.allocate(plan_.chunk)) return false;
    }
    char* memory = text_memory_.get();
    for (size_t i = 0; i < results; ++i, memory += kTextSize) {
        Result& r = results_[i];
        r.own.data = memory;
        if (!r.texts.allocate(1 + shared)) return false;
        free_.push_back(&r);
    }
    for (size_t i = 0; i < shared; ++i, memory += kTextSize) {
        texts_[i].data = memory;
        texts_[i].shared = true;
        free_texts_.push_back(&texts_[i]);
    }
    result_count_ = results;
    return true;
}

ScanStatus Parallel::run(ScanState* rest) {
    const unsigned threads = plan_.threads > 0 ? plan_.threads : 1;
    if (!allocate(threads)) return ScanStatus::no_memory;
    std::unique_ptr<platform::Thread[]> others(new (std::nothrow) platform::Thread[threads]);
    if (!others) return ScanStatus::no_memory;
    unsigned started = 0;
    for (unsigned i = 1; i < threads; ++i, ++started) {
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
    rest->threshold = threshold_;
    rest->pos = end_;
    rest->run_start = join_.open_start;
    return status_;
}

void Parallel::work(Worker& w) {
    for (;;) {
        Result* r = nullptr;
        {
            std::unique_lock<std::mutex> lock(m_);
            free_cv_.wait(lock, [&] { return stop_ || !free_.empty(); });
            Chunk c;
            if (!take(c)) return;
            r = free_.back();
            free_.pop_back();
            r->chunk = c;
        }
        scan(w, *r);
    }
}

// The next chunk; false when there is none or the scan is over.
bool Parallel::take(Chunk& c) {
    if (stop_ || next_ >= size_) return false;
    c = Chunk{};
    c.seq = next_seq_++;
    c.start = next_;
    plan_chunk(c);
    next_ = c.end;
    return true;
}

// Where the chunk at c.start ends, and whether it is a hole of a chunk or
// more; never past the size taken before the scan, and a hole never past
// what the file holds now.
void Parallel::plan_chunk(Chunk& c) {
    // Where reports are dense, chunks shrink so that one chunk's text fits
    // in about two blocks: otherwise blocks run out and the next chunk to be
    // written formats alone while the others wait.
    uint64_t chunk = plan_.chunk;
    if (text_made_ > 0) {
        const uint64_t fits = 2 * kTextSize * scanned_ / text_made_ / 4096 * 4096;
        const uint64_t least = chunk < kMinChunk ? chunk : kMinChunk;
        chunk = fits < least ? least : fits < chunk ? fits : chunk;
    }
    c.end = size_ - c.start < chunk ? size_ : c.start + chunk;
    uint64_t hole = 0;
    if (!holes_.next(c.start, &hole) || hole >= c.end) return;
    if (hole > c.start) {  // data first, up to the hole
        c.end = hole;
        return;
    }
    uint64_t data = 0;
    if (!holes_.end(c.start, chunk, size_, &data)) return;
    holes_.passed();
    if (data - c.start >= chunk) {
        c.end = data;
        c.zeros = true;
    }
}

void Parallel::scan(Worker& w, Result& r) {
    const Chunk& c = r.chunk;
    r.cs = begin_chunk(c.start, threshold_, size_);
    r.error = 0;
    r.own.used = 0;
    r.texts.clear();
    r.texts.push_back(&r.own);
    r.text_bytes = 0;
    r.lead_written = false;
    r.got = c.end - c.start;
    bool writer = false;
    if (c.zeros) {
        skip_zeros(r.cs.st, r.got);
    } else {
        const auto want = static_cast<size_t>(r.got);
        size_t have = 0;
        while (have < want) {
            const int64_t n =
                file_.read_at(w.buf.data() + have, want - have, c.start + have, &r.error);
            if (n <= 0) break;  // the file ends early, or a read failed
            have += static_cast<size_t>(n);
        }
        r.got = have;
        bool stopped = false;
        scan_stretch(be_, r.cs.st, w.buf.data(), have, w.runs.get(), [&](Run* runs, size_t k) {
            stopped = !put_runs(r, writer, runs, take_chunk_runs(r.cs, runs, k));
            return !stopped && !(writer && out_.failed());
        });
        if (stopped) {
            const std::lock_guard<std::mutex> lock(m_);
            free_texts(r.texts);  // the scan stopped meanwhile
            free_.push_back(&r);
            return;
        }
    }
    std::unique_lock<std::mutex> lock(m_);
    if (writer) {
        lock.unlock();
        write(r);
        lock.lock();
        finish(r);
    } else {
        slots_[c.seq % result_count_] = &r;
    }
    write_ready(lock);
}

// Formats runs into the result's text blocks, taking more as they fill.
// False when the scan stopped meanwhile.
bool Parallel::put_runs(Result& r, bool& writer, const Run* runs, size_t n) {
    while (n > 0) {
        if (r.texts.back()->used + kLongestReportLine + kReportSlack > kTextSize) {
            if (!new_text(r, writer)) return false;
            if (writer && out_.failed()) return true;  // finish says so
        }
        Text& t = *r.texts.back();
        size_t took = 0;
        const size_t done = format_report(t.data + t.used, kTextSize - t.used, runs, n, &took);
        t.used += took;
        r.text_bytes += took;
        runs += done;
        n -= done;
    }
    return true;
}

// Room for more text: a free block, or, for the chunk that is next to be
// written, its text written out so far and its own block empty again.
bool Parallel::new_text(Result& r, bool& writer) {
    std::unique_lock<std::mutex> lock(m_);
    const uint64_t seq = r.chunk.seq;
    for (;;) {
        if (stop_) return false;
        if (!writer && !free_texts_.empty()) {
            r.texts.push_back(free_texts_.back());
            free_texts_.pop_back();
            return true;
        }
        if (writer || (turn_ == seq && !writing_)) {
            writing_ = true;
            writer = true;
            lock.unlock();
            write(r);
            return true;
        }
        text_waiters_.push_back(seq);
        slot_cv_[seq % result_count_].wait(lock);
        for (size_t i = 0; i < text_waiters_.size(); ++i)
            if (text_waiters_[i] == seq) {
                text_waiters_.erase(i);
                break;
            }
    }
}

// As the writer: the lead run joined with the open one, once, then the text
// so far; the blocks from the pool go back to it.
void Parallel::write(Result& r) {
    if (!r.lead_written && r.cs.lead_known) {
        r.lead_written = true;
        Run lead;
        if (join_lead(join_, r.cs, &lead)) out_.report(&lead, 1);
    }
    for (Text* t : r.texts) out_.write(t->data, t->used);
    r.own.used = 0;
    if (r.texts.size() > 1) {
        const std::lock_guard<std::mutex> lock(m_);
        free_texts(r.texts);
    }
    r.texts.clear();
    r.texts.push_back(&r.own);
}

// With the lock: the pool's blocks back to it, each to the earliest chunk
// that waits for one.
void Parallel::free_texts(FixedList<Text*>& texts) {
    for (Text* t : texts) {
        if (!t->shared) continue;
        t->used = 0;
        free_texts_.push_back(t);
        if (!text_waiters_.empty()) {
            size_t first = 0;
            for (size_t i = 1; i < text_waiters_.size(); ++i)
                if (text_waiters_[i] < text_waiters_[first]) first = i;
            slot_cv_[text_waiters_[first] % result_count_].notify_one();
        }
    }
    texts.clear();
}

// As the writer, with the lock held, after the result's text is out: how
// the chunk ends the run, the scan or neither; the result goes back to the
// pool.
void Parallel::finish(Result& r) {
    join_tail(join_, r.cs);
    if (out_.terminal()) out_.flush();
    if (out_.failed()) {
        stop_ = true;
    } else if (r.error != 0) {
        status_ = ScanStatus::read_failed;
        stop_ = true;
    } else if (r.got < r.chunk.end - r.chunk.start) {  // the file got shorter: it ends here
        end_ = r.chunk.start + r.got;
        stop_ = true;
    }
    ++turn_;
    scanned_ += r.got;
    text_made_ += r.text_bytes;
    writing_ = false;
    free_.push_back(&r);
    free_cv_.notify_one();
    if (stop_) wake_all();
}

// With the lock: unless someone is writing already, writes the results that
// are ready, in order, and then lets a worker that waits to write early go.
void Parallel::write_ready(std::unique_lock<std::mutex>& lock) {
    while (!writing_ && !stop_) {
        Result*& slot = slots_[turn_ % result_count_];
        if (slot == nullptr || slot->chunk.seq != turn_) {
            slot_cv_[turn_ % result_count_].notify_one();
            return;
        }
        Result& r = *slot;
        slot = nullptr;
        writing_ = true;
        lock.unlock();
        write(r);
        lock.lock();
        finish(r);
    }
}

void Parallel::wake_all() {
    free_cv_.notify_all();
    for (size_t i = 0; i < result_count_; ++i) slot_cv_[i].notify_all();
}

}  // namespace

ScanStatus scan_parallel(uint64_t size, uint64_t threshold, Output& out, const ScanPlan& plan,
                         ScanState* rest) {
    Parallel p(size, threshold, out, plan);
    return p.run(rest);
}

}  // namespace zeroruns
