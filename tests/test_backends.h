// The back ends a test can run here: every one this CPU runs and, where the
// build has it, the AVX-512 one's code over portable intrinsics, which runs
// on any CPU (backend_avx512.cpp says why it is built so).
#ifndef ZERORUNS_TEST_BACKENDS_H
#define ZERORUNS_TEST_BACKENDS_H

#include <vector>

#include "kernel/core.h"
#include "kernel/dispatch.h"

#ifdef ZERORUNS_AVX512_EMULATED
namespace zeroruns {
size_t scan_block_avx512_emulated(ScanState& st, const unsigned char* data, size_t n, Run* out,
                                  size_t cap, size_t* nout);
}  // namespace zeroruns
#endif

namespace testbackends {

inline std::vector<const zeroruns::Backend*> usable() {
    size_t count = 0;
    const zeroruns::Backend* all = zeroruns::backends(&count);
    std::vector<const zeroruns::Backend*> found;
    for (size_t i = 0; i < count; ++i)
        if (all[i].usable()) found.push_back(&all[i]);
#ifdef ZERORUNS_AVX512_EMULATED
    static const zeroruns::Backend emulated{"avx512-emulated", zeroruns::scan_block_avx512_emulated,
                                            [] { return true; }};
    found.push_back(&emulated);
#endif
    return found;
}

}  // namespace testbackends

#endif
