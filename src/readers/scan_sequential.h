// The sequential reader: an input read block by block on one thread, from
// wherever a scan stands to the input's end.
#ifndef ZERORUNS_SCAN_SEQUENTIAL_H
#define ZERORUNS_SCAN_SEQUENTIAL_H

#include <cstdint>
#include <memory>

#include "kernel/core.h"
#include "output/output.h"
#include "readers/scan.h"
#include "readers/source.h"

namespace zeroruns {

// The sequential reader's memory, had before its first read, so that a scan
// handed from one reader to another never fails half-way for memory.
struct SequentialBuffers {
    ReadBuffer buf;
    std::unique_ptr<Run[]> runs;  // kRunBatch of them
    uint64_t read = 0;            // bytes read into buf so far
    bool allocate();              // false when there is no memory for them
};

// Reads source to its end, going on from st, and reports every run that
// ends there, the final one included. With pause_at, it stops with *paused
// set once it has read that far, unless the input ended first, and leaves
// the run open there to whoever goes on. Prints no messages of its own.
ScanStatus scan_sequential(Source& source, ScanState& st, Output& out, SequentialBuffers& b,
                           uint64_t pause_at = ~uint64_t{0}, bool* paused = nullptr);

}  // namespace zeroruns

#endif
