// The back ends' entry points, one per backend_*.cpp, each a BlockScanFn
// (core.h). Which of them a build has is decided by the build files, which
// compile each back end's file with its own flags and define
// ZERORUNS_X86_BACKENDS or ZERORUNS_NEON_BACKEND to match.
#ifndef ZERORUNS_BACKENDS_H
#define ZERORUNS_BACKENDS_H

#include "kernel/core.h"

namespace zeroruns {

size_t scan_block_portable(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                           size_t* nout);
#ifdef ZERORUNS_X86_BACKENDS
size_t scan_block_sse2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout);
size_t scan_block_avx2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout);
#endif
#ifdef ZERORUNS_NEON_BACKEND
size_t scan_block_neon(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout);
#endif

}  // namespace zeroruns

#endif
