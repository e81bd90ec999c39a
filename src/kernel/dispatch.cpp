// Run-time choice of back end: the only place that asks what the CPU can do.
#include "kernel/dispatch.h"

#include "kernel/backends.h"

namespace zeroruns {
namespace {

bool always() { return true; }

#ifdef ZERORUNS_X86_BACKENDS
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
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
