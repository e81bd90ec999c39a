// The operating system, behind one small interface: opening and reading the
// input, writing standard output, and what the program asks about both.
// platform_posix.cpp implements it for Linux and other POSIX systems,
// platform_win32.cpp for Windows; nothing else includes a system header.
#ifndef ZERORUNS_PLATFORM_H
#define ZERORUNS_PLATFORM_H

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <string>
#include <vector>
#endif

namespace zeroruns {
namespace platform {

// Opens a file for reading as raw bytes; path is UTF-8. -1 when it cannot be
// opened, for whatever reason.
int open_input(const char* path);
void close_input(int fd);

// One read of up to n bytes from where fd stands: the bytes read, 0 at the
// end, or -1 with the system's error code in *error. Interrupted reads are
// retried; a failed one never is.
int64_t read_next(int fd, void* buf, size_t n, int* error);

// Writes all of p[0, n), waiting while a non-blocking descriptor is full.
// 0, or the system's error code of the write that failed. A terminal on
// Windows is written as UTF-16, so that any name shows as it is.
int write_all(int fd, const char* p, size_t n, bool terminal);

bool is_terminal(int fd);
bool is_pipe(int fd);
bool is_regular_file(int fd);

// Grows fd's buffer when it is a pipe, so that an output-bound report costs
// fewer context switches. Failing to grow it is harmless.
void widen_pipe(int fd);

// Sets fd to binary mode where the system translates line ends (Windows);
// the report writes the platform's line end itself.
void set_binary(int fd);

// True when a and b are the same regular file.
bool same_regular_file(int a, int b);

// A regular file, or a block device of known size, standing at its start,
// and its size now: one that can be read with positional reads, in any
// order.
bool positional_file(int fd, uint64_t* size);
int64_t read_at(int fd, void* buf, size_t n, uint64_t offset, int* error);

// Positional reads of fd's file that several threads may make at once: 0
// where fd itself serves (POSIX), or another handle to the same file, which
// read_at_shared reads and close_shared closes.
uintptr_t open_shared(int fd);
int64_t read_at_shared(uintptr_t handle, void* buf, size_t n, uint64_t offset, int* error);
void close_shared(uintptr_t handle);

// How many CPUs this process may run on.
unsigned cpu_count();

// Threads started without throwing: at the edge of memory a thrown
// exception may itself find no room. false when no thread can be had.
// What the thread runs is kept in *thread, which the starter keeps in place
// until the join: nothing is allocated for a start, and nothing freed on
// the new thread, whose first free would have glibc make it a malloc arena
// of its own (a 128 MiB mapping, trimmed and protected). On a 15-core AMD
// EPYC KVM guest (Zen 5), page-cached executables at threshold 32 on 8
// CPUs, medians of 61 runs taken in turn with cat, as `bench/bench.py
// --only sizes` takes them: 0.95 of cat's time at 8 MiB against 1.09 with
// a start allocated and freed so, 0.78 against 0.88 at 16 MiB, 0.59
// against 0.66 at 64 (bench/README.md, 5 Jan 2027).
struct Thread {
    uintptr_t handle = 0;
    void (*body)(void*) = nullptr;
    void* arg = nullptr;
};
bool start_thread(void (*body)(void*), void* arg, Thread* thread);
void join_thread(Thread thread);

// Where the system can tell where a positional file's holes are (SEEK_HOLE
// and SEEK_DATA), and the file may have some: fewer blocks than its size.
// Asking moves the file position, which positional reads ignore.
enum class Probe { found, none, failed };
bool holes_supported(int fd);
Probe next_hole(int fd, uint64_t from, uint64_t* at);  // none: from is at or past the end
Probe next_data(int fd, uint64_t from, uint64_t* at);  // none: only a hole from here on
bool file_size(int fd, uint64_t* size);

#ifdef _WIN32
// The arguments of wmain, as UTF-8.
std::vector<std::string> utf8_arguments(int argc, wchar_t** argv);
#endif

}  // namespace platform
}  // namespace zeroruns

#endif
