// SSE2 back end: part of every x86-64 CPU, so it needs no run-time check.
#include <emmintrin.h>

#include "kernel/backends.h"
#include "kernel/kernel.h"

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

    uint32_t zero_words(const unsigned char* p) const {
        const __m128i zero = _mm_setzero_si128();
        __m128i eq[kGroup / 16];
        __m128i any = zero;
        __m128i all = _mm_cmpeq_epi32(zero, zero);
        for (unsigned k = 0; k < kGroup / 16; ++k) {
            // SSE2 compares 32-bit lanes at most: a word is zero when both
            // of its halves are.
            const __m128i e = _mm_cmpeq_epi32(load(p + size_t{16} * k), zero);
            eq[k] = _mm_and_si128(e, _mm_shuffle_epi32(e, 0xB1));
            any = _mm_or_si128(any, eq[k]);
            all = _mm_and_si128(all, eq[k]);
        }
        // Most groups of most inputs hold no zero word, or only zero words.
        if (_mm_movemask_epi8(any) == 0) return 0;
        if (_mm_movemask_epi8(all) == 0xFFFF) return ~uint32_t{0};
        uint32_t words = 0;
        for (unsigned k = 0; k < kGroup / 16; ++k)
            words |= static_cast<uint32_t>(_mm_movemask_pd(_mm_castsi128_pd(eq[k]))) << (2 * k);
        return words;
    }
};

}  // namespace

size_t scan_block_sse2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return scan_block(st, data, n, out, cap, nout, Sse2{});
}

}  // namespace zeroruns
