// zeroruns FILE MIN-EMPTY-SPACE
//
// Prints one line for every run of at least MIN-EMPTY-SPACE zero bytes in
// FILE. Exit status 0 after a complete scan, 1 for a usage error, a file that
// cannot be opened or read, or a report that cannot be written.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "scan.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// atoi's reading of the text (leading white space, one sign, decimal digits
// up to the first other character, 0 when there is none) with the value kept
// whole instead of overflowing:
//  - in the 32-bit signed range, a negative value counts as its 32-bit two's
//    complement, so -1 is 4294967295;
//  - larger values count as written, up to 2^64 - 1, where they saturate;
//  - values below -2^31 mean 2^64 - 1: no run is that long.
uint64_t parse_threshold(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    uint64_t value = 0;
    bool saturated = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const auto digit = static_cast<uint64_t>(*s - '0');
        if (value > (UINT64_MAX - digit) / 10)
            saturated = true;
        else
            value = value * 10 + digit;
    }
    if (saturated) return UINT64_MAX;
    if (!negative || value == 0) return value;
    if (value > (uint64_t{1} << 31)) return UINT64_MAX;
    return (uint64_t{1} << 32) - value;
}

int open_input(const char* path) {
#ifdef _WIN32
    return _open(path, _O_RDONLY | _O_BINARY);
#else
    return open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
#endif
}

void close_input(int fd) {
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

void message(zeroruns::Output& out, const char* before, const char* name, const char* after) {
    out.write(before);
    out.write(name);
    out.write(after);
    out.newline();
}

// Flushes the report; a report that could not be written is a failure, told
// on standard error since standard output is what failed.
int finish(zeroruns::Output& out, int status) {
    if (out.flush()) return status;
    std::fprintf(stderr, "zeroruns: error writing standard output: %s\n",
                 std::strerror(out.error()));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(1, _O_BINARY);
#endif
    zeroruns::Output out(1);
    if (argc < 3) {
        message(out, "Usage: ", argc > 0 && argv[0] != nullptr ? argv[0] : "zeroruns",
                " file min-empty-space");
        return finish(out, 1);
    }
    const uint64_t threshold = parse_threshold(argv[2]);
    const int fd = open_input(argv[1]);
    if (fd < 0) {
        message(out, "File ", argv[1], " could't be opened!");
        return finish(out, 1);
    }
    const zeroruns::ScanResult result = zeroruns::scan_free_space(fd, threshold, out);
    close_input(fd);
    if (result.status == zeroruns::ScanStatus::read_error) {
        message(out, "File ", argv[1], " couldn't be read!");
        return finish(out, 1);
    }
    return finish(out, result.status == zeroruns::ScanStatus::ok ? 0 : 1);
}
