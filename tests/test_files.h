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

}  // namespace testfiles

#endif
