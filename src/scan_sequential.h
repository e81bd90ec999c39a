// The sequential reader: an input read block by block on one thread, from
// wherever a scan stands to the input's end.
#ifndef ZERORUNS_SCAN_SEQUENTIAL_H
#define ZERORUNS_SCAN_SEQUENTIAL_H

#include "core.h"
#include "output.h"
#include "scan.h"
#include "source.h"

namespace zeroruns {

// Reads source to its end, going on from st, and reports every run that
// ends there, the final one included. Prints no messages of its own.
ScanStatus scan_sequential(Source& source, ScanState& st, Output& out);

}  // namespace zeroruns

#endif
