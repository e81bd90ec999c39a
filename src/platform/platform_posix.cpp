// The platform layer on Linux and other POSIX systems.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>  // BLKGETSIZE64
#include <sys/ioctl.h>
#endif

#include <cerrno>

#include "platform/platform.h"

namespace zeroruns {
namespace platform {

// Never as descriptor 0, 1 or 2: with one of those closed, the input would
// take its place, pass for standard output and take in the report.
int open_input(const char* path) {
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    close(fd);
    return moved;
}

void close_input(int fd) { close(fd); }

namespace {

// The error of a failed call, never 0, so that a failure cannot pass for
// success.
int last_error() { return errno != 0 ? errno : EIO; }

}  // namespace

int64_t read_next(int fd, void* buf, size_t n, int* error) {
    for (;;) {
        const ssize_t got = read(fd, buf, n);
        if (got >= 0) return got;
        if (errno != EINTR) {
            *error = last_error();
            return -1;
        }
    }
}

int64_t read_at(int fd, void* buf, size_t n, uint64_t offset, int* error) {
    for (;;) {
        const ssize_t got = pread(fd, buf, n, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno != EINTR) {
            *error = last_error();
            return -1;
        }
    }
}

// pread on one descriptor already runs side by side on several threads.
uintptr_t open_shared(int /*fd*/) { return 0; }
int64_t read_at_shared(uintptr_t, void*, size_t, uint64_t, int* error) {
    *error = EBADF;
    return -1;
}
void close_shared(uintptr_t /*handle*/) {}

int write_all(int fd, const char* p, size_t n, bool /*terminal*/) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<size_t>(w);
        } else if (w == 0) {
            return EIO;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Someone else's non-blocking descriptor: wait for room. A
            // closed reader or an error shows in the next write.
            pollfd pfd{fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) < 0 && errno != EINTR) return last_error();
        } else if (errno != EINTR) {
            return last_error();
        }
    }
    return 0;
}

bool is_terminal(int fd) { return isatty(fd) != 0; }

bool is_pipe(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

bool is_regular_file(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

void widen_pipe(int fd) {
#ifdef F_SETPIPE_SZ
    // A pipe holds 64 KiB by default; 1 MiB made an output-bound report 3.5
    // times faster on a 15-core AMD EPYC KVM guest (`bench/bench.py --only
    // output-bound`, with and without this).
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#else
    (void)fd;
#endif
}

void set_binary(int /*fd*/) {}

bool same_regular_file(int a, int b) {
    struct stat sa;
    struct stat sb;
    return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && S_ISREG(sa.st_mode) && S_ISREG(sb.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

namespace {

// The size of a regular file, or of a block device where the system says
// it without moving the file position (Linux): a disk, a partition, an LVM
// volume or a loop device reads like a file of that size. Elsewhere a
// device is read in sequence.
bool sized(int fd, uint64_t* size) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) {
        if (st.st_size < 0) return false;
        *size = static_cast<uint64_t>(st.st_size);
        return true;
    }
#ifdef BLKGETSIZE64
    uint64_t bytes = 0;
    if (S_ISBLK(st.st_mode) && ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
        *size = bytes;
        return true;
    }
#endif
    return false;
}

}  // namespace

bool positional_file(int fd, uint64_t* size) {
    return sized(fd, size) && lseek(fd, 0, SEEK_CUR) == 0;
}

unsigned cpu_count() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace {

void* thread_main(void* p) {
    const Thread* t = static_cast<const Thread*>(p);
    t->body(t->arg);
    return nullptr;
}

}  // namespace

bool start_thread(void (*body)(void*), void* arg, Thread* thread) {
    static_assert(sizeof(pthread_t) <= sizeof(uintptr_t), "a thread's id fits in a handle");
    thread->body = body;
    thread->arg = arg;
    pthread_t id;
    if (pthread_create(&id, nullptr, thread_main, thread) != 0) return false;
    thread->handle = static_cast<uintptr_t>(id);
    return true;
}

void join_thread(Thread thread) { pthread_join(static_cast<pthread_t>(thread.handle), nullptr); }

#ifdef SEEK_HOLE
bool holes_supported(int fd) {
    // A file whose blocks cover its size has no hole to find, and asking
    // can cost as much as the scan: on tmpfs the first SEEK_HOLE walks the
    // page cache to the file's end, and other filesystems walk long extent
    // maps. Only a file with fewer blocks than its size is asked about.
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size <= 0) return false;
    if (static_cast<uint64_t>(st.st_blocks) * 512 >= static_cast<uint64_t>(st.st_size))
        return false;
    return lseek(fd, 0, SEEK_HOLE) >= 0;
}

namespace {

Probe seek(int fd, uint64_t from, int whence, uint64_t* at) {
    const off_t got = lseek(fd, static_cast<off_t>(from), whence);
    if (got >= 0 && static_cast<uint64_t>(got) >= from) {
        *at = static_cast<uint64_t>(got);
        return Probe::found;
    }
    return got < 0 && errno == ENXIO ? Probe::none : Probe::failed;
}

}  // namespace

Probe next_hole(int fd, uint64_t from, uint64_t* at) { return seek(fd, from, SEEK_HOLE, at); }
Probe next_data(int fd, uint64_t from, uint64_t* at) { return seek(fd, from, SEEK_DATA, at); }
#else
bool holes_supported(int /*fd*/) { return false; }
Probe next_hole(int, uint64_t, uint64_t*) { return Probe::failed; }
Probe next_data(int, uint64_t, uint64_t*) { return Probe::failed; }
#endif

bool file_size(int fd, uint64_t* size) { return sized(fd, size); }

}  // namespace platform
}  // namespace zeroruns
