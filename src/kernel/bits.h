// Bit counts on 64-bit words, for the kernel and the report formatter.
//
// Internal linkage on purpose: this header is compiled with and without
// instruction-set flags (-mavx2 and friends). Shared inline copies would be
// merged by the linker, which could hand a POPCNT- or AVX-built copy to the
// portable path; with internal linkage each file keeps the copy it was built
// with.
#ifndef ZERORUNS_BITS_H
#define ZERORUNS_BITS_H

#include <cstdint>

namespace zeroruns {
namespace {

inline unsigned ctz64(uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }  // x != 0
inline unsigned bit_width64(uint64_t x) {                                                // x != 0
    return 64u - static_cast<unsigned>(__builtin_clzll(x));
}
inline unsigned popcount64(uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }

}  // namespace
}  // namespace zeroruns

#endif
