// AVX2 back end, built with -mavx2 and chosen only after a CPU check.
#include <immintrin.h>

#include "backends.h"
#include "kernel.h"

namespace zeroruns {
namespace {

struct Avx2Mask {
    uint64_t operator()(const unsigned char* p) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const auto mlo = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, zero)));
        const auto mhi = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, zero)));
        return uint64_t{mlo} | uint64_t{mhi} << 32;
    }
};

}  // namespace

size_t scan_block_avx2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return detail::scan_block(st, data, n, out, cap, nout, Avx2Mask{});
}

}  // namespace zeroruns
