// A stand-in file for the tests of the chunk plan and the dealer: of a
// given size, with no holes, and never read.
#ifndef ZERORUNS_TESTS_SOLID_FILE_H
#define ZERORUNS_TESTS_SOLID_FILE_H

#include <cstdint>

#include "readers/file_access.h"

namespace testfiles {

class Solid final : public zeroruns::FileAccess {
  public:
    explicit Solid(uint64_t size) : size_(size) {}
    int64_t read_at(void*, size_t, uint64_t, int*) override { return 0; }
    bool size(uint64_t* size) override {
        *size = size_;
        return true;
    }
    bool holes_supported() override { return false; }
    zeroruns::platform::Probe next_hole(uint64_t, uint64_t*) override {
        return zeroruns::platform::Probe::failed;
    }
    zeroruns::platform::Probe next_data(uint64_t, uint64_t*) override {
        return zeroruns::platform::Probe::failed;
    }

  private:
    uint64_t size_;
};

}  // namespace testfiles

#endif
