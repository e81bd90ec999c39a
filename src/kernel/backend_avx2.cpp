// AVX2 back end, built with -mavx2 and chosen only after a CPU check.
#include <immintrin.h>

#include "kernel/backends.h"
#include "kernel/kernel.h"

namespace zeroruns {
namespace {

__m256i load(const unsigned char* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

struct Avx2 {
    uint64_t mask(const unsigned char* p) const {
        const __m256i zero = _mm256_setzero_si256();
        const auto lo =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p), zero)));
        const auto hi =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(load(p + 32), zero)));
        return uint64_t{lo} | uint64_t{hi} << 32;
    }

    uint32_t zero_words(const unsigned char* p) const {
        const __m256i zero = _mm256_setzero_si256();
        __m256i eq[kGroup / 32];
        __m256i any = zero;
        for (unsigned k = 0; k < kGroup / 32; ++k) {
            eq[k] = _mm256_cmpeq_epi64(load(p + size_t{32} * k), zero);
            any = _mm256_or_si256(any, eq[k]);
        }
        // Most groups of most inputs hold no zero word, or only zero words:
        // one test each for them, the second only where the first fails.
        if (_mm256_testz_si256(any, any) != 0) return 0;
        // The 32 word masks packed into one byte each, with saturation, which
        // keeps 0 and -1: three rounds of packing within each 128-bit lane
        // leave bytes in the order 0 1 4 5 8 9 .. 29 | 2 3 6 7 .. 31, which
        // a dword and a byte shuffle put back as 0 .. 31. Ten instructions,
        // against 22 for a movemask, shift and or per vector: 3-5% faster
        // on executables and runs of zeros (`kernel_bench`, one Zen 2 thread).
        const __m256i w01 = _mm256_packs_epi32(eq[0], eq[1]);
        const __m256i w23 = _mm256_packs_epi32(eq[2], eq[3]);
        const __m256i w45 = _mm256_packs_epi32(eq[4], eq[5]);
        const __m256i w67 = _mm256_packs_epi32(eq[6], eq[7]);
        const __m256i packed =
            _mm256_packs_epi16(_mm256_packs_epi16(w01, w23), _mm256_packs_epi16(w45, w67));
        if (_mm256_testc_si256(packed, _mm256_cmpeq_epi64(zero, zero)) != 0) return ~uint32_t{0};
        const __m256i lanes =
            _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
        const __m256i order =
            _mm256_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15, 0, 1, 4, 5, 2, 3,
                             6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
        const auto words =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_shuffle_epi8(lanes, order)));
        return words;
    }
};

}  // namespace

size_t scan_block_avx2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return scan_block(st, data, n, out, cap, nout, Avx2{});
}

}  // namespace zeroruns
