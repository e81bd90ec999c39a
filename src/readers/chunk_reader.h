// One chunk as a worker of the parallel reader takes it: read with
// positional reads a piece at a time into the worker's buffer, each piece
// scanned while it is still in the core's cache, and its runs formatted
// into the chunk's blocks of the ordered writer as they come. It decides
// nothing about how the scan ends: a short or failed read only goes into
// the chunk's outcome (chunk_plan.h), for the dealer (chunk_dealer.h).
#ifndef ZERORUNS_CHUNK_READER_H
#define ZERORUNS_CHUNK_READER_H

#include <cstddef>
#include <cstdint>

#include "kernel/core.h"
#include "kernel/dispatch.h"
#include "output/ordered_writer.h"
#include "readers/chunk_join.h"
#include "readers/chunk_plan.h"
#include "readers/file_access.h"

namespace zeroruns {

// A chunk goes through the worker's buffer this much at a time, so that the
// copy stays in the core's cache while it is scanned: on a 15-core AMD EPYC
// KVM guest with 1 MiB of L2 a core, 1 GiB page-cached on ext4 took 9% less
// time on 8 threads with 256 KiB than with 1 MiB, 5% less on 2 CPUs
// (medians of 21 pairs taken in turn); 128 KiB was no faster
// (`bench/bench.py --only filesystems`, on 8 threads and under taskset on 2).
constexpr size_t kReadPiece = size_t{256} << 10;
// Each worker's first 16 MiB go in 64 KiB pieces, into its buffer's first
// 16 pages, as the single reader's first 4 MiB do (scan_sequential.cpp):
// the pages are faulted in before the first read, and a worker of a file of
// a few MiB is done before the rest would pay for their faults. Executables
// at threshold 32 on 8 CPUs of that guest (Zen 5), medians of 200-300
// pairs taken in turn with cat: 8 MiB took 0.92 of cat's time against 1.19
// in whole pieces, 16 MiB 0.61 against 0.75 (0.87 against 1.04 in 2 MiB
// folios), 64 MiB 0.42 against 0.48. 64 KiB pieces all the way took 1.18
// of whole pieces' time on 1 GiB of random bytes on 2 CPUs; after 16 MiB a
// worker, 0.98-1.01 (8 CPUs and 2, executables and random bytes).
constexpr size_t kFirstReadPiece = size_t{64} << 10;
constexpr uint64_t kFirstPiecesEnd = uint64_t{16} << 20;

class ChunkReader {
  public:
    ChunkReader(FileAccess& file, const Backend& be, OrderedWriter& writer, size_t piece)
        : file_(file), be_(be), writer_(writer), piece_(piece) {}

    // The bytes read into a worker's buffer at a time: the room it needs.
    size_t piece_size() const { return piece_; }

    // Reads and scans c (not a hole) from cs on into buf, at most piece
    // bytes at a time (the piece size or less, what buf holds), with room
    // for kRunBatch runs; b is the chunk's block of text, and the block it
    // goes on in after it. *o gets what the chunk came to. False when the
    // scan stopped meanwhile.
    bool read(const Chunk& c, ChunkScan& cs, ChunkOutcome* o, unsigned char* buf, size_t piece,
              Run* runs, OrderedWriter::Block*& b) const;

  private:
    bool put_runs(const Chunk& c, ChunkScan& cs, ChunkOutcome* o, OrderedWriter::Block*& b,
                  Run* runs, size_t n) const;

    FileAccess& file_;
    const Backend& be_;
    OrderedWriter& writer_;
    const size_t piece_;
};

}  // namespace zeroruns

#endif
