// The AVX-512 back end's very code, built over SIMDe's portable versions of
// its intrinsics as scan_block_avx512_emulated, so that the tests run it on
// any x86 CPU: backend_avx512.cpp says why. A file of its own, because the
// tool's copy of that source carries -mavx512bw.
#define ZERORUNS_AVX512_EMULATED
#include "kernel/backend_avx512.cpp"  // NOLINT(bugprone-suspicious-include)
