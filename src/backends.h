// The back ends' entry points, for the dispatcher; see BlockScanFn in scan.h.
#ifndef ZERORUNS_BACKENDS_H
#define ZERORUNS_BACKENDS_H

#include "scan.h"

#if defined(__x86_64__) || defined(_M_X64)
#define ZERORUNS_X86_64 1
#endif

namespace zeroruns {

size_t scan_block_portable(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                           size_t* nout);
#ifdef ZERORUNS_X86_64
size_t scan_block_sse2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout);
size_t scan_block_avx2(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout);
#endif

}  // namespace zeroruns

#endif
