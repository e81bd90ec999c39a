// Run-time choice of back end: the only place that asks what the CPU can do.
#include "kernel/dispatch.h"

#include <cstddef>  // defines __GLIBC__ where the C library is glibc

#include "kernel/backends.h"

#ifdef ZERORUNS_X86_BACKENDS
// glibc's header is C that GCC takes as C++ and clang does not (_Bool).
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33) && !defined(__clang__)
#include <sys/platform/x86.h>
#define ZERORUNS_GLIBC_CPU_FEATURES 1
#else
#include <cpuid.h>
#endif
#endif

namespace zeroruns {
namespace {

bool always() { return true; }

#ifdef ZERORUNS_X86_BACKENDS
// Not __builtin_cpu_supports: that links the compiler runtime's CPU model,
// whose constructor asks CPUID a dozen leaves before main on every start.
// In a virtual machine each CPUID traps to the hypervisor: on a KVM guest
// (AMD EPYC, Zen 5) that dozen made a run on an empty file take 1.08 of
// cat's time, three leaves asked here 1.03-1.04 and glibc's answers 1.01
// (medians of 1,000 and 2,000 pairs taken in turn). glibc asks before main
// and keeps them, counting a feature only where the system saves its
// registers; elsewhere (Windows, clang's builds) the three leaves.
bool has_avx2() {
#ifdef ZERORUNS_GLIBC_CPU_FEATURES
    return CPU_FEATURE_ACTIVE(AVX2);
#else
    unsigned a, b, c, d;
    if (__get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid(1, a, b, c, d);
    const unsigned kOsXsave = 1u << 27, kAvx = 1u << 28;
    if ((c & (kOsXsave | kAvx)) != (kOsXsave | kAvx)) return false;
    // The system saves the vector registers: XCR0's SSE and AVX state bits.
    unsigned lo, hi;
    __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
    if ((lo & 6u) != 6u) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & (1u << 5)) != 0;  // AVX2
#endif
}
#endif

// Slowest first: the last one this CPU can run is chosen. One a line, as
// each is added, which clang-format would otherwise pack together.
// clang-format off
const Backend kBackends[] = {
    {"portable", scan_block_portable, always},
#ifdef ZERORUNS_X86_BACKENDS
    {"sse2", scan_block_sse2, always},  // part of every x86-64 CPU
    {"avx2", scan_block_avx2, has_avx2},
#endif
#ifdef ZERORUNS_NEON_BACKEND
    {"neon", scan_block_neon, always},  // part of every aarch64 CPU
#endif
};
// clang-format on

}  // namespace

const Backend* backends(size_t* count) {
    *count = sizeof kBackends / sizeof kBackends[0];
    return kBackends;
}

const Backend& best_backend() {
    static const Backend* best = [] {
        const Backend* pick = &kBackends[0];
        for (const Backend& b : kBackends)
            if (b.usable()) pick = &b;  // listed slowest first
        return pick;
    }();
    return *best;
}

}  // namespace zeroruns
