// SSE2 back end: part of every x86-64 CPU, so it needs no run-time check.
#include <emmintrin.h>

#include "backends.h"
#include "kernel.h"

namespace zeroruns {
namespace {

__m128i load(const unsigned char* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

struct Sse2 {
    uint64_t mask(const unsigned char* p) const {
        const __m128i zero = _mm_setzero_si128();
        uint64_t mask = 0;
        for (size_t k = 0; k < 4; ++k) {
            const auto bits =
                static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(load(p + 16 * k), zero)));
            mask |= uint64_t{bits} << (16 * k);
        }
        return mask;
    }

    detail::GroupKind group(const unsigned char* p) const {
        const __m128i zero = _mm_setzero_si128();
        __m128i any = zero;
        __m128i zero_word = zero;
        for (size_t k = 0; k < detail::kGroup; k += 16) {
            const __m128i v = load(p + k);
            any = _mm_or_si128(any, v);
            // SSE2 compares 32-bit lanes at most: a word is zero when both
            // of its halves are.
            const __m128i e = _mm_cmpeq_epi32(v, zero);
            zero_word = _mm_or_si128(zero_word, _mm_and_si128(e, _mm_shuffle_epi32(e, 0xB1)));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(any, zero)) == 0xFFFF) return detail::kAllZero;
        return _mm_movemask_epi8(zero_word) != 0 ? detail::kHasZeroWord : detail::kQuiet;
    }
};

}  // namespace

size_t scan_block_sse2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return detail::scan_block(st, data, n, out, cap, nout, Sse2{});
}

}  // namespace zeroruns
