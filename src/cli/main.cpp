// zeroruns FILE MIN-EMPTY-SPACE
//
// Prints one line for every run of at least MIN-EMPTY-SPACE zero bytes in
// FILE. Exit status 0 after a complete scan, 1 for a usage error, a file that
// cannot be opened or read, or a report that cannot be written. The usage
// line and the open and read failures go to standard output like the report;
// what concerns standard output itself goes to standard error.
#include <cstdio>
#include <cstring>

#include "cli/threshold.h"
#include "output/output.h"
#include "platform/platform.h"
#include "readers/scan_file.h"

#ifdef _WIN32
#include <string>
#include <vector>
#endif

namespace {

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
    constexpr int kStdout = 1;
    const bool terminal = zeroruns::platform::is_terminal(kStdout);
    const bool pipe = !terminal && zeroruns::platform::is_pipe(kStdout);
    const bool file = !terminal && !pipe && zeroruns::platform::is_regular_file(kStdout);
    if (pipe) zeroruns::platform::widen_pipe(kStdout);
    zeroruns::platform::set_binary(kStdout);
    // Static: the buffer is too large for some stacks and cannot fail to be had.
    static zeroruns::Output out(kStdout, terminal, pipe, file);
    if (argc < 3) {
        message(out, "Usage: ", argc > 0 && argv[0] != nullptr ? argv[0] : "zeroruns",
                " file min-empty-space");
        return finish(out, 1);
    }
    const uint64_t threshold = zeroruns::parse_threshold(argv[2]);
    const int fd = zeroruns::platform::open_input(argv[1]);
    if (fd < 0) {
        message(out, "File ", argv[1], " could't be opened!");
        return finish(out, 1);
    }
    if (zeroruns::platform::same_regular_file(fd, kStdout)) {
        // Each line would add bytes to scan, and lines for them, without end.
        zeroruns::platform::close_input(fd);
        std::fprintf(stderr, "zeroruns: %s: input file is standard output\n", argv[1]);
        return 1;
    }
    const zeroruns::ScanStatus status = zeroruns::scan_free_space(fd, threshold, out);
    zeroruns::platform::close_input(fd);
    switch (status) {
        case zeroruns::ScanStatus::done:
            return finish(out, 0);
        case zeroruns::ScanStatus::read_failed:
            message(out, "File ", argv[1], " couldn't be read!");
            return finish(out, 1);
        case zeroruns::ScanStatus::no_memory:
            std::fprintf(stderr, "zeroruns: not enough memory to read %s\n", argv[1]);
            return finish(out, 1);
    }
    return 1;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** wargv) {
    std::vector<std::string> args = zeroruns::platform::utf8_arguments(argc, wargv);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return run(argc, argv.data());
}
#else
int main(int argc, char** argv) { return run(argc, argv); }
#endif
