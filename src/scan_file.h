// The driver: reads an input to its end through the best back end and
// writes the report.
#ifndef ZERORUNS_SCAN_FILE_H
#define ZERORUNS_SCAN_FILE_H

#include <cstdint>

#include "output.h"

namespace zeroruns {

enum class ScanStatus {
    done,         // read to the end, or stopped at a failed write (out.failed())
    read_failed,  // stopped at a read that failed; the run it cut off is not reported
    no_memory,    // no room for the read buffer; nothing was read
};

// Reads fd from where it stands to its end and reports every run whose length
// is at least threshold, in ascending order of start. Prints no messages of
// its own.
ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out);

}  // namespace zeroruns

#endif
