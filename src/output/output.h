// The output buffer: report lines and messages on their way to a descriptor,
// written in large blocks, the first failure remembered.
#ifndef ZERORUNS_OUTPUT_H
#define ZERORUNS_OUTPUT_H

#include <cstddef>
#include <cstdint>

#include "kernel/core.h"

namespace zeroruns {

class Output {
  public:
    // terminal: fd is a terminal, where the scan flushes after every block
    // so that lines show up while a slow input is still being read. pipe:
    // fd is a pipe, where a dense report is written fastest from one thread.
    // file: fd is a regular file, where a very dense one is.
    // The buffer is written before it is read: no need to clear it.
    // cppcheck-suppress uninitMemberVar
    Output(int fd, bool terminal, bool pipe = false, bool file = false)
        : fd_(fd), terminal_(terminal), pipe_(pipe), file_(file) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    void write(const char* s, size_t n);
    void write(const char* s);
    void newline();
    void report(const Run* runs, size_t n);  // one line each
    bool flush();                            // false once any write has failed
    bool terminal() const { return terminal_; }
    bool pipe() const { return pipe_; }
    bool file() const { return file_; }
    bool failed() const { return error_ != 0; }
    int error() const { return error_; }             // system error code of the first failed write
    uint64_t reported() const { return reported_; }  // bytes of report lines so far

    static constexpr size_t kSize = size_t{1} << 18;
    // Pieces from this size on go out as they are, not copied in. Into a
    // pipe or a terminal only from half the buffer, since there every write
    // wakes the reader; elsewhere the copy is what costs. (Text blocks of a
    // dense report to /dev/null on 8 threads, 15-core AMD EPYC KVM guest,
    // Zen 2: 12-22% less CPU time than copying pieces under half the
    // buffer, `bench/bench.py --only dense`.) The buffer's own size was
    // chosen, not measured: the read block's.
    static constexpr size_t kUncopied = kSize / 16;
    static constexpr size_t kUncopiedIntoPipe = kSize / 2;
    // The first 1 MiB goes out in 64 KiB blocks, from the buffer's first 16
    // pages: each page costs a fault when first written, and a report of a
    // few thousand lines is over before whole blocks would pay. On a
    // 15-core AMD EPYC KVM guest (Zen 5), a 4 MiB executable at threshold
    // 32 made 196 page faults with the whole buffer, 53 of them its.
    static constexpr size_t kFirstSize = size_t{64} << 10;
    static constexpr uint64_t kFirstBlocksEnd = uint64_t{1} << 20;

  private:
    int fd_;
    bool terminal_;
    bool pipe_;
    bool file_;
    int error_ = 0;
    size_t used_ = 0;
    size_t limit_ = kFirstSize;  // of buf_, kSize once kFirstBlocksEnd is written
    uint64_t written_ = 0;
    uint64_t reported_ = 0;
    char buf_[kSize];
};

}  // namespace zeroruns

#endif
