// The report line, "Found N (0xH) bytes of free space at O." and the
// platform's line end, formatted many at a time into a caller's buffer.
#ifndef ZERORUNS_REPORT_H
#define ZERORUNS_REPORT_H

#include <cstddef>

#include "kernel/core.h"

namespace zeroruns {

#ifdef _WIN32
constexpr char kNewline[] = "\r\n";
#else
constexpr char kNewline[] = "\n";
#endif

// The longest line: both numbers at 2^64 - 1.
constexpr size_t kLongestReportLine =
    sizeof "Found 18446744073709551615 (0xffffffffffffffff) bytes of free space at "
           "ffffffffffffffff." -
    1 + sizeof kNewline - 1;

// The numbers are written in whole 8-byte stores, so up to this many bytes
// past a number may be scribbled on before the text after it overwrites them.
constexpr size_t kReportSlack = 16;

// Formats lines for runs[0, n) into dst[0, room) while at least
// kLongestReportLine + kReportSlack bytes are left. Returns the number of
// runs formatted and sets *used to the bytes they took.
size_t format_report(char* dst, size_t room, const Run* runs, size_t n, size_t* used);

}  // namespace zeroruns

#endif
