// What the readers ask of a regular file: positional reads, its size now,
// and where its holes are. The system answers by default; the tests put in
// their own answers to make a file fail, grow or shrink at a chosen point.
#ifndef ZERORUNS_FILE_ACCESS_H
#define ZERORUNS_FILE_ACCESS_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace zeroruns {

class FileAccess {
  public:
    virtual ~FileAccess() = default;
    // As platform::read_at: the bytes read, 0 at the end, -1 with *error set.
    virtual int64_t read_at(void* buf, size_t n, uint64_t offset, int* error) = 0;
    virtual bool size(uint64_t* size) = 0;
    virtual bool holes_supported() = 0;
    virtual platform::Probe next_hole(uint64_t from, uint64_t* at) = 0;
    virtual platform::Probe next_data(uint64_t from, uint64_t* at) = 0;
};

// The file behind a descriptor, as the system sees it. side_by_side: for
// reads from several threads, through a handle that lets them run at once
// where the system needs one; a single reader does without.
class SystemFile final : public FileAccess {
  public:
    explicit SystemFile(int fd, bool side_by_side = false)
        : fd_(fd), shared_(side_by_side && fd >= 0 ? platform::open_shared(fd) : 0) {}
    ~SystemFile() override {
        if (shared_ != 0) platform::close_shared(shared_);
    }
    SystemFile(const SystemFile&) = delete;
    SystemFile& operator=(const SystemFile&) = delete;
    int64_t read_at(void* buf, size_t n, uint64_t offset, int* error) override {
        return shared_ != 0 ? platform::read_at_shared(shared_, buf, n, offset, error)
                            : platform::read_at(fd_, buf, n, offset, error);
    }
    bool size(uint64_t* size) override { return platform::file_size(fd_, size); }
    bool holes_supported() override { return platform::holes_supported(fd_); }
    platform::Probe next_hole(uint64_t from, uint64_t* at) override {
        return platform::next_hole(fd_, from, at);
    }
    platform::Probe next_data(uint64_t from, uint64_t* at) override {
        return platform::next_data(fd_, from, at);
    }

  private:
    int fd_;
    uintptr_t shared_;
};

}  // namespace zeroruns

#endif
