// A stand-in file for the tests of the chunk plan and the dealer: of a
// given size, with no holes or with one from an offset to its end, and
// never read.
#ifndef ZERORUNS_TESTS_SOLID_FILE_H
#define ZERORUNS_TESTS_SOLID_FILE_H

#include <cstdint>

#include "readers/file_access.h"

namespace testfiles {

class Solid final : public zeroruns::FileAccess {
  public:
    explicit Solid(uint64_t size, uint64_t hole_from = UINT64_MAX)
        : size_(size), hole_(hole_from) {}
    int64_t read_at(void*, size_t, uint64_t, int*) override { return 0; }
    bool size(uint64_t* size) override {
        *size = size_;
        return true;
    }
    bool holes_supported() override { return hole_ < size_; }
    zeroruns::platform::Probe next_hole(uint64_t from, uint64_t* at) override {
        if (from >= size_) return zeroruns::platform::Probe::none;
        *at = from > hole_ ? from : hole_;
        return zeroruns::platform::Probe::found;
    }
    zeroruns::platform::Probe next_data(uint64_t from, uint64_t* at) override {
        if (from >= hole_) return zeroruns::platform::Probe::none;
        *at = from;
        return zeroruns::platform::Probe::found;
    }

  private:
    uint64_t size_;
    uint64_t hole_;
};

}  // namespace testfiles

#endif
