// AVX2 back end, built with -mavx2 and chosen only after a CPU check.
#include <immintrin.h>

#include "backends.h"
#include "kernel.h"

namespace zeroruns {
namespace {

// Unaligned load, so p may be any address with 32 readable bytes.
__m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

struct Avx2 {
    // Bit k is set when p[k] is zero: zeros at bytes 0 and 33 alone give 0x200000001.
    uint64_t mask(const unsigned char* p) const {
        const __m256i zero = _mm256_setzero_si256();
        // movemask returns an int, negative when byte 31 is zero; unsigned, it widens without
        // setting the upper half.
        const auto lo =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p), zero)));
        const auto hi =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p + 32), zero)));
        return uint64_t{lo} | uint64_t{hi} << 32;
    }

    // Words are the 8-byte lanes counted from p, so kQuiet still allows up to 14 zeros in a row, 7
    // on each side of a lane boundary.
    detail::GroupKind group(const unsigned char* p) const {
        const __m256i zero = _mm256_setzero_si256();
        __m256i any = zero;
        __m256i zero_word = zero;
        for (size_t k = 0; k < detail::kGroup; k += 32) {
            const __m256i v = load(p + k);
            any = _mm256_or_si256(any, v);
            zero_word = _mm256_or_si256(zero_word, _mm256_cmpeq_epi64(v, zero));
        }
        // Tested first, since an all-zero group has zero words too.
        if (_mm256_testz_si256(any, any) != 0) return detail::kAllZero;
        return _mm256_testz_si256(zero_word, zero_word) != 0 ? detail::kQuiet
                                                             : detail::kHasZeroWord;
    }
};

}  // namespace

size_t scan_block_avx2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return detail::scan_block(st, data, n, out, cap, nout, Avx2{});
}

}  // namespace zeroruns
