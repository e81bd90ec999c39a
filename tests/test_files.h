// Files for the tests: a file's bytes read back, and scratch files that are
// removed when the test is done with them, whether it passed or not.
#ifndef ZERORUNS_TEST_FILES_H
#define ZERORUNS_TEST_FILES_H

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace testfiles {

inline std::string read_back(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_whole(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

// A file under dir named uniquely for this process, removed by the
// destructor.
class Scratch {
  public:
    explicit Scratch(const std::string& dir, const std::string& name = "scratch") {
        static unsigned count = 0;
#ifdef _WIN32
        const unsigned long pid = 0;
#else
        const auto pid = static_cast<unsigned long>(getpid());
#endif
        path_ =
            dir + "/zeroruns-" + name + "-" + std::to_string(pid) + "-" + std::to_string(count++);
    }
    Scratch(const std::string& dir, const std::string& name, const std::string& data)
        : Scratch(dir, name) {
        write_whole(path_, data);
    }
    ~Scratch() { std::remove(path_.c_str()); }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace testfiles

#endif
