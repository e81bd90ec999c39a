// One chunk read a piece at a time and scanned while the piece is in the
// core's cache, its runs formatted straight into the chunk's text blocks
// (chunk_reader.h gives the piece size and why).
#include "readers/chunk_reader.h"

#include <algorithm>

#include "output/report.h"
#include "readers/scan.h"

namespace zeroruns {

bool ChunkReader::read(const Chunk& c, ChunkScan& cs, ChunkOutcome* o, unsigned char* buf,
                       size_t piece, Run* runs, OrderedWriter::Block*& b) const {
    const uint64_t want = c.end - c.start;
    uint64_t have = 0;
    while (have < want) {
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(want - have, piece));
        size_t got = 0;
        while (got < ask) {
            const int64_t n = file_.read_at(buf + got, ask - got, c.start + have + got, &o->error);
            if (n <= 0) break;  // the file ends early, or a read failed
            got += static_cast<size_t>(n);
        }
        const bool went_on = scan_stretch(be_, cs.st, buf, got, runs, [&](Run* r, size_t k) {
            return put_runs(c, cs, o, b, r, k);
        });
        if (!went_on) return false;
        have += got;
        if (got < ask) break;
    }
    o->got = have;
    return true;
}

// Takes a batch of runs the back end reported for the chunk (chunk_join.h)
// and formats them into the chunk's blocks, handing each full one in for
// the next. False when the scan stopped meanwhile.
bool ChunkReader::put_runs(const Chunk& c, ChunkScan& cs, ChunkOutcome* o, OrderedWriter::Block*& b,
                           Run* runs, size_t n) const {
    const size_t lead = take_chunk_runs(cs, runs, n);
    runs += lead;
    n -= lead;
    while (n > 0) {
        if (b->used + kLongestReportLine + kReportSlack > b->size) {
            b = writer_.room(c.seq, b);
            if (b == nullptr) return false;
        }
        size_t took = 0;
        const size_t done = format_report(b->data + b->used, b->size - b->used, runs, n, &took);
        b->used += took;
        o->text += took;
        runs += done;
        n -= done;
    }
    return true;
}

}  // namespace zeroruns
