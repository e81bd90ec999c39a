// SSE2 back end: part of every x86-64 CPU, so it needs no run-time check.
#include <emmintrin.h>

#include "backends.h"
#include "kernel.h"

namespace zeroruns {
namespace {

struct Sse2Mask {
    uint64_t operator()(const unsigned char* p) const {
        const __m128i zero = _mm_setzero_si128();
        uint64_t mask = 0;
        for (unsigned k = 0; k < 4; ++k) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
            const auto bits = static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
            mask |= uint64_t{bits} << (16 * k);
        }
        return mask;
    }
};

}  // namespace

size_t scan_block_sse2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return detail::scan_block(st, data, n, out, cap, nout, Sse2Mask{});
}

}  // namespace zeroruns
