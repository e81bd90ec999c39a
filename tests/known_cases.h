// The known cases: small inputs with the runs they hold and the exact
// report, shared by the back-end tests (the runs) and the command-line tests
// (the bytes the tool prints, with the threshold as typed).
#ifndef ZERORUNS_TEST_KNOWN_CASES_H
#define ZERORUNS_TEST_KNOWN_CASES_H

#include <string>
#include <vector>

#include "kernel/core.h"

namespace known {

struct Case {
    std::string data;
    const char* arg;     // the threshold as typed
    uint64_t threshold;  // as the tool reads it
    std::vector<zeroruns::Run> runs;
    std::string report;  // with "\n" line ends
};

inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"", "1", 1, {}, ""},
        {"", "0", 0, {{0, 0}}, "Found 0 (0x0) bytes of free space at 0.\n"},
        {std::string(16, '\0'), "16", 16, {{0, 16}}, "Found 16 (0x10) bytes of free space at 0.\n"},
        {std::string(16, '\0'), "17", 17, {}, ""},
        {std::string("AB\0\0\0\0C", 7),
         "4",
         4,
         {{2, 4}},
         "Found 4 (0x4) bytes of free space at 2.\n"},
        {std::string("\x01\0\0", 3), "2", 2, {{1, 2}}, "Found 2 (0x2) bytes of free space at 1.\n"},
        {"\x01\x02",
         "0",
         0,
         {{0, 0}, {1, 0}, {2, 0}},
         "Found 0 (0x0) bytes of free space at 0.\nFound 0 (0x0) bytes of free space at 1.\n"
         "Found 0 (0x0) bytes of free space at 2.\n"},
        {std::string("\x01\0\0", 3),
         "0",
         0,
         {{0, 0}, {1, 2}},
         "Found 0 (0x0) bytes of free space at 0.\nFound 2 (0x2) bytes of free space at 1.\n"},
        {std::string("\0\0\0\x09\0\0", 6),
         "1",
         1,
         {{0, 3}, {4, 2}},
         "Found 3 (0x3) bytes of free space at 0.\nFound 2 (0x2) bytes of free space at 4.\n"},
        {std::string("\xff\xff\0\xff", 4),
         "1",
         1,
         {{2, 1}},
         "Found 1 (0x1) bytes of free space at 2.\n"},
        {std::string(4096, '\x01') + std::string(32, '\0'),
         "32",
         32,
         {{4096, 32}},
         "Found 32 (0x20) bytes of free space at 1000.\n"},
        {std::string(100, '\0'), "-1", 4294967295u, {}, ""},
    };
    return all;
}

}  // namespace known

#endif
