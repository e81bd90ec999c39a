// AVX-512BW back end, built with -mavx512bw and chosen only after a check
// that the CPU has it and the system saves its registers. Its compares give
// masks directly: a 64-byte chunk's zero bytes in one compare, a 64-byte
// vector's zero words in another, with no movemask and no packing.
//
// Few of the machines that build and test this project have AVX-512, and
// qemu does not run it. So the tests also build this very file over SIMDe's
// portable versions of the same intrinsics, as scan_block_avx512_emulated
// (tests/backend_avx512_emulated.cpp), and hold that against the model on
// every x86 build: its logic is tested everywhere, and its instructions
// wherever the CPU has them.
#ifdef ZERORUNS_AVX512_EMULATED
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <x86/avx512.h>  // SIMDe, on this build's include path alone
#define scan_block_avx512 scan_block_avx512_emulated
#else
#include <immintrin.h>
#endif

#include "kernel/backends.h"
#include "kernel/kernel.h"

namespace zeroruns {
namespace {

__m512i load(const unsigned char* p) { return _mm512_loadu_si512(p); }

struct Avx512 {
    uint64_t mask(const unsigned char* p) const {
        return _mm512_cmpeq_epi8_mask(load(p), _mm512_setzero_si512());
    }

    uint32_t zero_words(const unsigned char* p) const {
        const __m512i zero = _mm512_setzero_si512();
        uint32_t words = 0;
        for (unsigned k = 0; k < kGroup / 64; ++k)
            words |= uint32_t{_mm512_cmpeq_epi64_mask(load(p + size_t{64} * k), zero)} << (8 * k);
        return words;
    }
};

}  // namespace

size_t scan_block_avx512(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                         size_t* nout) {
    return scan_block(st, data, n, out, cap, nout, Avx512{});
}

}  // namespace zeroruns
