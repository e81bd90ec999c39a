// AVX2 back end, built with -mavx2 and chosen only after a CPU check.
#include <immintrin.h>

#include "backends.h"
#include "kernel.h"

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
        const __m256i ones = _mm256_cmpeq_epi64(zero, zero);
        __m256i any = zero;
        __m256i all = ones;
        for (unsigned k = 0; k < kGroup / 32; ++k) {
            eq[k] = _mm256_cmpeq_epi64(load(p + size_t{32} * k), zero);
            any = _mm256_or_si256(any, eq[k]);
            all = _mm256_and_si256(all, eq[k]);
        }
        // Most groups of most inputs hold no zero word, or only zero words:
        // one test each for them.
        if (_mm256_testz_si256(any, any) != 0) return 0;
        if (_mm256_testc_si256(all, ones) != 0) return ~uint32_t{0};
        uint32_t words = 0;
        for (unsigned k = 0; k < kGroup / 32; ++k)
            words |= static_cast<uint32_t>(_mm256_movemask_pd(_mm256_castsi256_pd(eq[k])))
                     << (4 * k);
        return words;
    }
};

}  // namespace

size_t scan_block_avx2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return scan_block(st, data, n, out, cap, nout, Avx2{});
}

}  // namespace zeroruns
