// Run-time choice of back end: the only place that asks what the CPU can do.
#include "kernel/dispatch.h"

#include "kernel/backends.h"

#ifdef ZERORUNS_X86_BACKENDS
#include <cpuid.h>
#endif

namespace zeroruns {
namespace {

bool always() { return true; }

#ifdef ZERORUNS_X86_BACKENDS
// Three CPUID leaves, asked here when the first scan asks, rather than
// __builtin_cpu_supports: that links the compiler runtime's CPU model,
// whose constructor asks a dozen leaves before main on every start. In a
// virtual machine each CPUID traps to the hypervisor: on a KVM guest (AMD
// EPYC, Zen 5) the dozen made a run on an empty file take 1.08 of cat's
// time, the three 1.03 (medians of 1,000 pairs taken in turn), and the
// three still take about 6 us (perf). glibc's own answers, kept from its
// start, would cost none, but its header for them is not C++ that clang
// takes.
bool has_avx2() {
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
