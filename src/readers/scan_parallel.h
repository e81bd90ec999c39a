// The parallel driver for regular files: chunks read by several threads
// with positional reads, each byte once, lines written in order.
#ifndef ZERORUNS_SCAN_PARALLEL_H
#define ZERORUNS_SCAN_PARALLEL_H

#include <cstdint>

#include "kernel/core.h"
#include "output/output.h"
#include "readers/scan.h"

namespace zeroruns {

// Reads *plan.file, a positional file of size bytes, from st->pos on, in
// chunks of plan.chunk bytes shared out among plan.threads threads, and
// reports every run at least st->threshold long that ends before size, in
// ascending order, the run open at st->pos joined to the first. *st is then
// the state to go on from, at the offset where the input ended for the
// threads (size; earlier when the file got shorter, or where a dense
// report was handed over); the caller reads on from there. no_memory, with
// nothing read, when the threads' buffers cannot be had.
ScanStatus scan_parallel(uint64_t size, Output& out, const ScanPlan& plan, ScanState* st);

}  // namespace zeroruns

#endif
