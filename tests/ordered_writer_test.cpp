// The ordered writer alone, with no files and no scanning: many threads make
// text for numbered chunks, a block at a time, and a sink records what comes
// out. It must be every chunk's text, whole and in order, with begin and end
// once for each chunk, from one thread at a time, whatever the number of
// threads, slots and pooled blocks; and a stop must let every thread go.
// Each thread gets back the blocks it filled where they are free.
#include "output/ordered_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using zeroruns::OrderedWriter;

// What chunk seq says: nothing for some, many blocks' worth for others.
std::string text_of(uint64_t seq) {
    std::string s;
    const uint64_t lines = seq % 7 == 3 ? 0 : seq % 5 == 1 ? 200 : seq % 13;
    for (uint64_t i = 0; i < lines; ++i) s += std::to_string(seq) + "." + std::to_string(i) + "\n";
    return s;
}

std::string begin_mark(uint64_t seq) { return "<" + std::to_string(seq) + "|"; }
std::string end_mark(uint64_t seq) { return "|" + std::to_string(seq) + ">"; }

class Recorder final : public OrderedWriter::Sink {
  public:
    explicit Recorder(uint64_t stop_after) : stop_after_(stop_after) {}
    void begin(uint64_t seq) override {
        enter();
        text += begin_mark(seq);
        leave();
    }
    bool write(const char* p, size_t n) override {
        enter();
        text.append(p, n);
        leave();
        return true;
    }
    bool end(uint64_t seq) override {
        enter();
        text += end_mark(seq);
        leave();
        return seq != stop_after_;
    }

    std::string text;
    std::atomic<int> overlaps{0};

  private:
    void enter() {
        if (inside_.fetch_add(1) != 0) ++overlaps;
    }
    void leave() { inside_.fetch_sub(1); }

    uint64_t stop_after_;
    std::atomic<int> inside_{0};
};

struct Shape {
    unsigned threads;
    size_t slots;
    size_t pooled;
    size_t block;
    uint64_t chunks;
    uint64_t stop_after;  // the chunk whose end says stop, or UINT64_MAX
};

// Runs the chunks through a writer as the parallel reader does: each thread
// takes the next number, fills blocks in pieces of random sizes and hands
// them in.
std::string run(const Shape& s, Recorder& sink) {
    OrderedWriter w(sink);
    EXPECT_TRUE(w.allocate(s.slots, s.pooled, s.block));
    std::mutex m;
    uint64_t next = 0;
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < s.threads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 rng(t + 1);
            for (;;) {
                uint64_t seq;
                {
                    const std::lock_guard<std::mutex> lock(m);
                    if (next == s.chunks) return;
                    seq = next++;
                }
                OrderedWriter::Block* b = w.enter(seq, t);
                if (b == nullptr) return;
                const std::string text = text_of(seq);
                for (size_t at = 0; at < text.size();) {
                    const size_t piece = std::min<size_t>(1 + rng() % 9, text.size() - at);
                    if (b->used + piece > b->size) {
                        b = w.room(seq, b);
                        if (b == nullptr) return;
                        continue;
                    }
                    std::memcpy(b->data + b->used, text.data() + at, piece);
                    b->used += piece;
                    at += piece;
                }
                w.done(seq, b);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    return sink.text;
}

}  // namespace

TEST(OrderedWriter, EveryChunkWholeAndInOrder) {
    const Shape setups[] = {
        {1, 1, 0, 16, 50, UINT64_MAX},   // one thread, one slot, no pool
        {4, 1, 0, 16, 200, UINT64_MAX},  // chunks wait for the one slot
        {4, 8, 0, 16, 300, UINT64_MAX},  // own blocks only: the head writes as it goes
        {8, 16, 8, 32, 400, UINT64_MAX},
        {8, 4, 1, 9, 400, UINT64_MAX},  // blocks barely larger than a piece
        {3, 6, 100, 64, 300, UINT64_MAX},
    };
    for (const Shape& s : setups) {
        for (int round = 0; round < 3; ++round) {
            Recorder sink(s.stop_after);
            const std::string got = run(s, sink);
            std::string want;
            for (uint64_t seq = 0; seq < s.chunks; ++seq)
                want += begin_mark(seq) + text_of(seq) + end_mark(seq);
            EXPECT_EQ(sink.overlaps.load(), 0);
            ASSERT_TRUE(got == want)
                << s.threads << " threads, " << s.slots << " slots, " << s.pooled
                << " pooled blocks of " << s.block << ": first difference at byte "
                << std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin();
        }
    }
}

// A sink that says stop: what came before is out whole, nothing after it,
// and every thread ends, whether it waits for a block or for its slot.
TEST(OrderedWriter, StopLetsEveryThreadGo) {
    for (const uint64_t stop_after : {0, 1, 7, 150}) {
        for (const Shape& s :
             {Shape{8, 16, 2, 16, 400, stop_after}, Shape{6, 2, 0, 8, 400, stop_after}}) {
            Recorder sink(stop_after);
            const std::string got = run(s, sink);
            std::string want;
            for (uint64_t seq = 0; seq <= stop_after; ++seq)
                want += begin_mark(seq) + text_of(seq) + end_mark(seq);
            ASSERT_TRUE(got == want) << "stop after " << stop_after << ", " << s.slots << " slots";
        }
    }
}

// A thread gets back the free blocks it filled, the last one first, still in
// its cache, rather than the block written last, which another thread filled.
TEST(OrderedWriter, ThreadsGetBackTheBlocksTheyFilled) {
    constexpr size_t kA = 0, kB = 1;
    Recorder sink(UINT64_MAX);
    OrderedWriter w(sink);
    ASSERT_TRUE(w.allocate(4, 4, 16));
    const auto fill = [](OrderedWriter::Block* b, const char* text) {
        b->used = std::strlen(text);
        std::memcpy(b->data, text, b->used);
    };
    // A fills two blocks for chunk 0, B one for chunk 1; both are written.
    OrderedWriter::Block* a1 = w.enter(0, kA);
    OrderedWriter::Block* b1 = w.enter(1, kB);
    fill(a1, "a1");
    fill(b1, "b1");
    OrderedWriter::Block* a2 = w.room(0, a1);
    ASSERT_NE(a2, nullptr);
    fill(a2, "a2");
    w.done(0, a2);
    w.done(1, b1);
    EXPECT_EQ(w.enter(2, kA), a2);  // as its own block
    EXPECT_EQ(w.room(2, a2), a1);   // from the pool
    EXPECT_EQ(w.enter(3, kB), b1);
    EXPECT_EQ(sink.text, begin_mark(0) + "a1a2" + end_mark(0) + begin_mark(1) + "b1" + end_mark(1));
}
