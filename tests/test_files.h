// Files for the tests: a file's bytes read back, and scratch files that are
// removed when the test is done with them, whether it passed or not.
#ifndef ZERORUNS_TEST_FILES_H
#define ZERORUNS_TEST_FILES_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace testfiles {

inline std::string read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What a stream written from the start holds, read from its start.
inline std::string read_back(std::FILE* f) {
    std::string s;
    std::rewind(f);
    char buf[1 << 16];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
}

inline void write_whole(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// Where scratch files go: the disk's filesystem.
inline std::string temp_dir() {
#ifdef _WIN32
    char buf[MAX_PATH + 1];
    const DWORD n = GetTempPathA(sizeof buf, buf);
    return n > 1 ? std::string(buf, n - 1) : std::string(".");
#else
    return "/tmp";
#endif
}

// A folder on tmpfs, or empty where there is none to write to.
inline std::string tmpfs_dir() {
#ifdef _WIN32
    return "";
#else
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "";
#endif
}

// Cuts the file at path to size bytes, as another process would.
inline bool cut(const std::string& path, uint64_t size) {
#ifdef _WIN32
    const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY);
    const bool ok = fd >= 0 && _chsize_s(fd, static_cast<long long>(size)) == 0;
    if (fd >= 0) _close(fd);
    return ok;
#else
    return truncate(path.c_str(), static_cast<off_t>(size)) == 0;
#endif
}

// Writes data with its zeros left as holes, in pieces of `piece` bytes,
// where the system makes holes; elsewhere writes it whole.
inline bool write_sparse(const std::string& path, const std::string& data, size_t piece) {
#ifdef _WIN32
    (void)piece;
    write_whole(path, data);
    return read_back(path).size() == data.size();
#else
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    for (size_t i = 0; ok && i < data.size(); i += piece) {
        const size_t n = data.size() - i < piece ? data.size() - i : piece;
        if (data.compare(i, n, std::string(n, '\0')) == 0) continue;
        ok = pwrite(fd, data.data() + i, n, static_cast<off_t>(i)) == static_cast<ssize_t>(n);
    }
    ok = ok && ftruncate(fd, static_cast<off_t>(data.size())) == 0;
    if (fd >= 0) close(fd);
    return ok;
#endif
}

// A file under dir named uniquely for this process, removed by the
// destructor.
class Scratch {
  public:
    explicit Scratch(const std::string& dir, const std::string& name = "scratch")
        : path_(dir + "/zeroruns-" + name + "-" + std::to_string(process_id()) + "-" +
                std::to_string(next_number())) {}
    Scratch(const std::string& dir, const std::string& name, const std::string& data)
        : Scratch(dir, name) {
        write_whole(path_, data);
    }
    ~Scratch() { std::remove(path_.c_str()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }

  private:
    static unsigned long process_id() {
#ifdef _WIN32
        return GetCurrentProcessId();
#else
        return static_cast<unsigned long>(getpid());
#endif
    }
    static unsigned next_number() {
        static unsigned count = 0;
        return count++;
    }

    std::string path_;
};

#ifndef _WIN32
namespace fault_probe {
inline sigjmp_buf& env() {
    static sigjmp_buf e;
    return e;
}
inline void*& address() {
    static void* a = nullptr;
    return a;
}
inline void on_fault(int, siginfo_t* info, void*) {
    address() = info->si_addr;
    siglongjmp(env(), 1);
}
// Whether reading *p faulted; the address it reported is in address().
inline bool read_faults(const volatile unsigned char* p) {
    if (sigsetjmp(env(), 0) != 0) {
        // As the tool's guard does: a sanitizer's wrapper may leave SIGBUS
        // blocked after the jump, and the next fault would kill.
        sigset_t bus;
        sigemptyset(&bus);
        sigaddset(&bus, SIGBUS);
        pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
        return true;
    }
    (void)*p;
    return false;
}
}  // namespace fault_probe
#endif

// Whether a read of a mapped page that its file no longer holds raises
// SIGBUS with the page's address, as the tool's fault guard needs:
// qemu-s390x-static reports a wrong address (its two halves swapped), so
// there the mapped cases cannot be run.
inline bool faults_show_their_address() {
#ifdef _WIN32
    return false;
#else
    static const bool shows = [] {
        constexpr size_t kPage = 4096;
        const Scratch file(temp_dir(), "probe", std::string(3 * kPage, '\x01'));
        const int fd = open(file.path().c_str(), O_RDONLY);
        if (fd < 0) return false;
        void* map = mmap(nullptr, 3 * kPage, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map == MAP_FAILED) return false;
        const bool was_cut = cut(file.path(), kPage);
        struct sigaction sa {};
        struct sigaction before {};
        sa.sa_sigaction = fault_probe::on_fault;
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        const auto* page = static_cast<const volatile unsigned char*>(map) + 2 * kPage;
        bool right = false;
        if (was_cut && sigaction(SIGBUS, &sa, &before) == 0) {
            if (fault_probe::read_faults(page + 5)) {
                const auto at = reinterpret_cast<uintptr_t>(fault_probe::address());
                const auto want = reinterpret_cast<uintptr_t>(page);
                right = at >= want && at < want + kPage;
            }
            sigaction(SIGBUS, &before, nullptr);
        }
        munmap(map, 3 * kPage);
        return right;
    }();
    return shows;
#endif
}

}  // namespace testfiles

#endif
