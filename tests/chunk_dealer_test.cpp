// The dealer alone, as a table of events and the end each must give: chunks
// taken, chunks written with so many bytes and so much text, a short read, a
// failed read or write, a stop, a report dense enough for one thread to go
// on. No threads and no file: the plan it deals from is of a file that is
// never read, cut into chunks of 64 KiB.
#include "readers/chunk_dealer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "solid_file.h"

namespace {

using testfiles::Solid;
using zeroruns::ChunkDealer;
using zeroruns::ChunkOutcome;
using zeroruns::ScanStatus;

// Both the plan's chunk size and the bytes a write reports by default, so an event that names no
// count stands for a chunk read whole. The rows' file sizes are multiples of it, so a short chunk
// comes only from an event.
constexpr uint64_t kChunk = 64 << 10;

// One event: take a chunk (and what the dealer must answer), write the
// chunk numbered seq as it came out, or stop.
struct Event {
    // The helpers below fill an Event by position, so kind must stay first and answer second.
    enum Kind { take, write, stop } kind;
    ChunkDealer::Take answer = ChunkDealer::Take::chunk;  // take
    uint64_t seq = 0;                                     // write
    uint64_t got = kChunk;                                // bytes it scanned
    uint64_t text = 0;                                    // bytes of text they made
    int error = 0;
    bool write_failed = false;
};

Event take(ChunkDealer::Take answer = ChunkDealer::Take::chunk) { return {Event::take, answer}; }
Event written(uint64_t seq, uint64_t got = kChunk, uint64_t text = 0) {
    Event e{Event::write};
    e.seq = seq;
    e.got = got;
    e.text = text;
    return e;
}
// Differs from written(seq, 0) only in its error: without one, an empty read ends the input at the
// chunk's start with status done; with one, the status is read_failed and the end stays the file's
// size.
Event failed_read(uint64_t seq) {
    Event e = written(seq, 0);
    e.error = 5;
    return e;
}
// The chunk still counts as read whole, so only the write flag can stop the dealer.
Event failed_write(uint64_t seq) {
    Event e = written(seq);
    e.write_failed = true;
    return e;
}
const Event kStop{Event::stop};

struct Row {
    std::string what;
    uint64_t size;
    size_t slots;
    zeroruns::OutputKind out;
    std::vector<Event> events;
    // The end state.
    uint64_t end;
    ScanStatus status;
    bool stopped;
    bool handed_over;
    uint64_t hole_from = UINT64_MAX;  // the file is a hole from here to its end
};

TEST(ChunkDealer, EndsAsEachEventSays) {
    const uint64_t k = kChunk;
    using T = ChunkDealer::Take;
    const Row rows[] = {
        {"every chunk written whole",
         3 * k,
         2,
         zeroruns::OutputKind::other,
         {take(), take(), take(T::wait), written(0), take(), written(1), written(2), take(T::over)},
         3 * k,
         ScanStatus::done,
         false,
         false},
        {"a short read ends the input where the file ended, however far others ran",
         6 * k,
         4,
         zeroruns::OutputKind::other,
         {take(), take(), take(), take(), written(0), written(1, 1000), take(T::over), written(2),
          written(3)},
         k + 1000,
         ScanStatus::done,
         true,
         false},
        {"a chunk that read nothing ends the input at its start",
         4 * k,
         2,
         zeroruns::OutputKind::other,
         {take(), take(), written(0), written(1, 0), take(T::over)},
         k,
         ScanStatus::done,
         true,
         false},
        {"a failed read fails the scan",
         4 * k,
         2,
         zeroruns::OutputKind::other,
         {take(), take(), written(0), failed_read(1), take(T::over)},
         4 * k,
         ScanStatus::read_failed,
         true,
         false},
        {"a failed write stops it",
         4 * k,
         2,
         zeroruns::OutputKind::other,
         {take(), failed_write(0), take(T::over)},
         4 * k,
         ScanStatus::done,
         true,
         false},
        {"a stop is seen by the next take",
         4 * k,
         2,
         zeroruns::OutputKind::other,
         {take(), kStop, take(T::over), written(0)},
         4 * k,
         ScanStatus::done,
         true,
         false},
        {"dense into a pipe: one thread goes on after the chunks in flight",
         8 * k,
         4,
         zeroruns::OutputKind::pipe_or_terminal,
         {take(), take(), take(), written(0, k, 2 * k), take(T::over), written(1, k, 2 * k),
          written(2, k, 2 * k)},
         3 * k,
         ScanStatus::done,
         false,
         true},
        {"dense late: from where the chunks handed out end, not the one that showed it",
         8 * k,
         4,
         zeroruns::OutputKind::pipe_or_terminal,
         {take(), take(), written(0), take(), take(), written(1, k, 3 * k), take(T::over),
          written(2), written(3)},
         4 * k,
         ScanStatus::done,
         false,
         true},
        {"after the hand-over, a short read still ends the input where the file ended",
         8 * k,
         4,
         zeroruns::OutputKind::pipe_or_terminal,
         {take(), take(), take(), written(0, k, 2 * k), written(1, 10), take(T::over)},
         k + 10,
         ScanStatus::done,
         true,
         true},
        {"as dense into a file: the threads go on below its limit",
         3 * k,
         2,
         zeroruns::OutputKind::file,
         {take(), take(), written(0, k, 5 * k), take(), written(1, k, 5 * k), written(2, k, 5 * k),
          take(T::over)},
         3 * k,
         ScanStatus::done,
         false,
         false},
        {"into /dev/null: never handed over",
         3 * k,
         2,
         zeroruns::OutputKind::other,
         {take(), take(), written(0, k, 40 * k), take(), written(1), written(2), take(T::over)},
         3 * k,
         ScanStatus::done,
         false,
         false},
        // A file said to end in a hole (from 2k on), which the plan makes
        // one chunk of zeros, [2k, 8k), then reads the last 256 KiB (8k to
        // 12k). A tail read that finds nothing shows that the file does not
        // reach past the hole: the input ends, for the threads, where the
        // hole starts, and one thread reads on from there.
        {"a hole to the end that no read shows",
         12 * k,
         4,
         zeroruns::OutputKind::other,
         {take(), take(), take(), written(0), written(1), written(2, 6 * k), take(), written(3, 0)},
         2 * k,
         ScanStatus::done,
         true,
         false,
         2 * k},
        {"a hole to the end that the tail read shows",
         12 * k,
         4,
         zeroruns::OutputKind::other,
         {take(), take(), take(), written(0), written(1), written(2, 6 * k), take(),
          written(3, 100)},
         8 * k + 100,
         ScanStatus::done,
         true,
         false,
         2 * k},
        {"handed over after a hole that no read has shown yet",
         12 * k,
         4,
         zeroruns::OutputKind::file,
         {take(), take(), take(), written(0, k, 40 * k), written(1), written(2, 6 * k),
          take(T::over)},
         2 * k,
         ScanStatus::done,
         false,
         true,
         2 * k},
    };
    for (const Row& row : rows) {
        Solid file(row.size, row.hole_from);
        zeroruns::ChunkPlan plan(file, 0, row.size, kChunk, uint64_t{1} << 40);
        ChunkDealer d(plan, row.size, row.out);
        ASSERT_TRUE(d.allocate(row.slots));
        std::vector<zeroruns::Chunk> out;  // by seq
        std::vector<bool> held;            // by seq: its slot is not back yet
        for (size_t i = 0; i < row.events.size(); ++i) {
            const Event& e = row.events[i];
            const std::string at = row.what + ", event " + std::to_string(i);
            if (e.kind == Event::take) {
                zeroruns::Chunk c;
                size_t slot = row.slots;
                ASSERT_EQ(d.take(&c, &slot), e.answer) << at;
                if (e.answer != ChunkDealer::Take::chunk) continue;
                ASSERT_EQ(c.seq, out.size()) << at;
                ASSERT_EQ(c.start, out.empty() ? 0 : out.back().end) << at;
                ASSERT_LT(slot, row.slots) << at;
                for (size_t seq = 0; seq < out.size(); ++seq) {  // no slot held twice
                    if (held[seq]) {
                        ASSERT_NE(d.slot_of(seq), slot) << at;
                    }
                }
                out.push_back(c);
                held.push_back(true);
            } else if (e.kind == Event::write) {
                ASSERT_LT(e.seq, out.size()) << at;
                ChunkOutcome o;
                o.got = e.got;
                o.error = e.error;
                o.text = e.text;
                o.write_failed = e.write_failed;
                const zeroruns::Chunk c = out[e.seq];
                const bool goes_on = d.written(c, o, c.start);
                EXPECT_EQ(goes_on, !d.stopped()) << at;
                held[e.seq] = false;
            } else {
                d.stop();
            }
        }
        EXPECT_EQ(d.status(), row.status) << row.what;
        EXPECT_EQ(d.end(), row.end) << row.what;
        EXPECT_EQ(d.stopped(), row.stopped) << row.what;
        EXPECT_EQ(d.handed_over(), row.handed_over) << row.what;
    }
}

}  // namespace
