// The output buffer's writes: small pieces copied into one buffer and
// written in large blocks, large ones written as they are (output.h gives
// the sizes), and every write stopped after the first failure, so that
// nothing is written past a lost line.
#include "output/output.h"

#include <cstring>

#include "output/report.h"
#include "platform/platform.h"

namespace zeroruns {

static_assert(Output::kFirstSize >= kLongestReportLine + kReportSlack,
              "an empty buffer must hold the longest line and the formatter's slack");

bool Output::flush() {
    if (error_ == 0 && used_ > 0) error_ = platform::write_all(fd_, buf_, used_, terminal_);
    written_ += used_;
    if (written_ >= kFirstBlocksEnd) limit_ = kSize;
    used_ = 0;
    return error_ == 0;
}

void Output::write(const char* s, size_t n) {
    if (n >= (pipe_ || terminal_ ? kUncopiedIntoPipe : kUncopied) && error_ == 0) {
        flush();
        if (error_ == 0) error_ = platform::write_all(fd_, s, n, terminal_);
        return;
    }
    while (error_ == 0 && n > 0) {
        if (used_ == limit_) flush();
        const size_t take = n < limit_ - used_ ? n : limit_ - used_;
        std::memcpy(buf_ + used_, s, take);
        used_ += take;
        s += take;
        n -= take;
    }
}

void Output::write(const char* s) { write(s, std::strlen(s)); }

void Output::newline() { write(kNewline, sizeof kNewline - 1); }

void Output::report(const Run* runs, size_t n) {
    while (n > 0 && error_ == 0) {
        size_t took = 0;
        const size_t done = format_report(buf_ + used_, limit_ - used_, runs, n, &took);
        used_ += took;
        reported_ += took;
        runs += done;
        n -= done;
        if (n > 0) flush();
    }
}

}  // namespace zeroruns
