// The AVX-512 back end's very code, built over SIMDe's portable versions of
// its intrinsics as scan_block_avx512_emulated, so that the tests run it on
// any x86 CPU: backend_avx512.cpp says why. A file of its own, because the
// tool's copy of that source carries -mavx512bw.
//
// Without that flag, clang warns that 512-bit vectors passed by value change
// the ABI; here they pass only between inline functions of this one file.
#pragma GCC diagnostic ignored "-Wpsabi"
#define ZERORUNS_AVX512_EMULATED
#include "kernel/backend_avx512.cpp"  // NOLINT(bugprone-suspicious-include)
