// Portable back end: eight bytes at a time in a 64-bit word.
#include "kernel/backends.h"
#include "kernel/kernel.h"

namespace zeroruns {
namespace {

constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
// Gathers bit 7 of each byte into one byte, byte k of the word to bit k.
constexpr uint64_t kGather = 0x0102040810204080ULL;

// Bit 7 of each byte set iff that byte is zero, exactly: adding 0x7f to the
// low seven bits sets bit 7 for any non-zero low part, and the or with the
// word itself catches 0x80. No carry crosses a byte.
uint64_t zero_bytes(uint64_t w) { return ~(((w & kLow7) + kLow7) | w | kLow7); }

struct Swar {
    uint64_t mask(const unsigned char* p) const {
        uint64_t mask = 0;
        for (size_t k = 0; k < 8; ++k) {
            const uint64_t hi = zero_bytes(load_le(p + 8 * k)) >> 7;
            mask |= ((hi * kGather) >> 56) << (8 * k);
        }
        return mask;
    }

    uint32_t zero_words(const unsigned char* p) const {
        uint32_t words = 0;
        for (unsigned k = 0; k < kGroup / 8; ++k)
            words |= static_cast<uint32_t>(load_le(p + size_t{8} * k) == 0) << k;
        return words;
    }
};

}  // namespace

size_t scan_block_portable(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                           size_t* nout) {
    return scan_block(st, data, n, out, cap, nout, Swar{});
}

}  // namespace zeroruns
