// The driver: reads an input to its end through the best back end and
// writes the report; a large regular file on several threads.
#ifndef ZERORUNS_SCAN_FILE_H
#define ZERORUNS_SCAN_FILE_H

#include <cstdint>

#include "output/output.h"
#include "readers/scan.h"

namespace zeroruns {

// Reads fd from where it stands to its end and reports every run whose length
// is at least threshold, in ascending order of start. Prints no messages of
// its own. A regular file of some size is read by as many threads as help.
ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out);

// The same, with a regular file standing at its start read as plan says,
// whatever its size; other inputs are read in sequence.
ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out, const ScanPlan& plan);

}  // namespace zeroruns

#endif
