// The run rules, one byte at a time and as plainly as they can be written:
// the reference that every back end and the whole tool are checked against.
#ifndef ZERORUNS_TEST_MODEL_H
#define ZERORUNS_TEST_MODEL_H

#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "kernel/core.h"

namespace model {

inline std::vector<zeroruns::Run> runs(const unsigned char* data, size_t n, uint64_t threshold) {
    std::vector<zeroruns::Run> found;
    uint64_t start = 0;
    uint64_t length = 0;
    for (size_t i = 0; i < n; ++i) {
        if (data[i] == 0) {
            ++length;
            continue;
        }
        if (length >= threshold) found.push_back({start, length});
        start = i + 1;
        length = 0;
    }
    if (length >= threshold) found.push_back({start, length});
    return found;
}

inline std::vector<zeroruns::Run> runs(const std::string& data, uint64_t threshold) {
    return runs(reinterpret_cast<const unsigned char*>(data.data()), data.size(), threshold);
}

inline std::string report(const std::vector<zeroruns::Run>& found, const char* newline = "\n") {
    std::string text;
    char line[160];
    for (const zeroruns::Run& r : found) {
        std::snprintf(line, sizeof line,
                      "Found %" PRIu64 " (0x%" PRIx64 ") bytes of free space at %" PRIx64 ".%s",
                      r.length, r.length, r.start, newline);
        text += line;
    }
    return text;
}

}  // namespace model

#endif
