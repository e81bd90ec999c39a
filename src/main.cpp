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
#include <windows.h>

#include <string>
#include <vector>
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

#ifdef _WIN32
// The arguments arrive as UTF-16 (wmain) and are carried as UTF-8, so that
// any file name can be opened and printed, whatever the console's code page.
std::string to_utf8(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, nullptr, nullptr);
    s.pop_back();  // the terminating NUL
    return s;
}

std::wstring to_wide(const char* s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? static_cast<size_t>(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s, -1, &w[0], n);
    w.pop_back();
    return w;
}
#endif

int open_input(const char* path) {
#ifdef _WIN32
    return _wopen(to_wide(path).c_str(), _O_RDONLY | _O_BINARY);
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

int run(int argc, char** argv) {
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

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
    _setmode(1, _O_BINARY);
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(to_utf8(wargv[i]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
