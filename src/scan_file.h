// The driver: reads an input to its end through the best back end and
// writes the report; a large regular file on several threads.
#ifndef ZERORUNS_SCAN_FILE_H
#define ZERORUNS_SCAN_FILE_H

#include <cstddef>
#include <cstdint>

#include "file_access.h"
#include "output.h"

namespace zeroruns {

enum class ScanStatus {
    done,         // read to the end, or stopped at a failed write (out.failed())
    read_failed,  // stopped at a read that failed; the run it cut off is not reported
    no_memory,    // no room for the buffers; nothing was read
};

// How a regular file is shared out among threads.
struct ScanPlan {
    unsigned threads = 1;
    size_t chunk = size_t{1} << 20;  // bytes per chunk, read whole
    FileAccess* file = nullptr;      // the file's reads and probes; the system's when null
};

// Reads fd from where it stands to its end and reports every run whose length
// is at least threshold, in ascending order of start. Prints no messages of
// its own. A regular file of some size is read by as many threads as help.
ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out);

// The same, with a regular file standing at its start read as plan says,
// whatever its size; other inputs are read in sequence.
ScanStatus scan_free_space(int fd, uint64_t threshold, Output& out, const ScanPlan& plan);

}  // namespace zeroruns

#endif
