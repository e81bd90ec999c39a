// The block scanner shared by every back end; only the zero-byte test differs.
//
// Algorithm, per 64-byte chunk at offset base:
//
//     z  = bit i set iff byte i is zero          (the back end's job)
//     nz = ~z                                    (the run ends)
//     if nz == 0: the current run goes on, next chunk
//     f  = lowest bit of nz: it ends the run carried in from earlier chunks,
//          report [run_start, base + f) if long enough
//     runs that start and end inside the chunk: a non-zero byte at j ends a
//          run of at least T zeros iff bytes j-T .. j-1 are all zero, a mask
//          got from z by log2(T) shift-and steps; each such j gives one run
//          whose start is just past the highest bit of nz below j
//     run_start = base + 1 + highest bit of nz
//
// Optimisations:
//  1. A chunk costs a mask and a few scalar bit operations, whatever it holds;
//     there is no per-byte loop anywhere.
//  2. Interior runs are looked for only when the chunk holds at least T zero
//     bytes (a popcount), and never for T > 62, the longest run that fits
//     strictly inside a chunk. Random data and long thresholds skip it.
//  3. Each reported run costs one ctz and one clz: output-bound inputs such as
//     threshold 0 spend nothing on the bytes between runs.
//  4. The last partial chunk is copied into a buffer padded with 0xFF, so the
//     back ends only ever load whole chunks and never read past the input.
#ifndef ZERORUNS_KERNEL_H
#define ZERORUNS_KERNEL_H

#include <cstring>

#include "scan.h"

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

namespace zeroruns {
namespace detail {

#if defined(_MSC_VER) && !defined(__clang__)
inline unsigned ctz64(uint64_t x) {
    unsigned long i;
    _BitScanForward64(&i, x);
    return i;
}
inline unsigned bit_width64(uint64_t x) {  // x != 0
    unsigned long i;
    _BitScanReverse64(&i, x);
    return i + 1;
}
inline unsigned popcount64(uint64_t x) { return static_cast<unsigned>(__popcnt64(x)); }
#else
inline unsigned ctz64(uint64_t x) { return static_cast<unsigned>(__builtin_ctzll(x)); }
inline unsigned bit_width64(uint64_t x) { return 64u - static_cast<unsigned>(__builtin_clzll(x)); }
inline unsigned popcount64(uint64_t x) { return static_cast<unsigned>(__builtin_popcountll(x)); }
#endif

constexpr unsigned kChunk = 64;
// The longest run that can lie strictly between two non-zero bytes of a chunk.
constexpr uint64_t kMaxInterior = kChunk - 2;

// Bit j set iff bits j-w+1 .. j of z are all set (bits below 0 count as clear).
inline uint64_t window(uint64_t z, uint64_t w) {
    uint64_t have = 1;
    while (have < w) {
        const uint64_t step = have < w - have ? have : w - have;
        z &= z << step;
        have += step;
    }
    return z;
}

// Handles one chunk whose zero mask is z; valid marks the bytes present.
inline void scan_chunk(uint64_t z, uint64_t valid, uint64_t base, uint64_t threshold,
                       uint64_t& run_start, Run* out, size_t& n) {
    const uint64_t nz = ~z & valid;
    if (nz == 0) return;
    const unsigned f = ctz64(nz);
    const uint64_t carried = base + f - run_start;
    if (carried >= threshold) out[n++] = Run{run_start, carried};
    if (threshold <= kMaxInterior && popcount64(z) >= threshold) {
        // Threshold 0 makes every non-zero byte past f end a run.
        const uint64_t w = threshold == 0 ? ~uint64_t{0} : window(z, threshold);
        uint64_t ends = nz & (w << 1) & ~((uint64_t{2} << f) - 1);
        while (ends != 0) {
            const unsigned j = ctz64(ends);
            ends &= ends - 1;
            const unsigned s = bit_width64(nz & ((uint64_t{1} << j) - 1));
            out[n++] = Run{base + s, uint64_t{j} - s};
        }
    }
    run_start = base + bit_width64(nz);
}

// ZeroMask: uint64_t operator()(const unsigned char* p) const, bit i set iff
// p[i] == 0 for i in 0..63.
template <class ZeroMask>
size_t scan_block(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                  size_t* nout, ZeroMask zero_mask) {
    size_t k = *nout;
    uint64_t run_start = st.run_start;
    const uint64_t threshold = st.threshold;
    size_t i = 0;
    for (; i + kChunk <= n; i += kChunk) {
        if (cap - k < kMinRunCapacity) break;
        scan_chunk(zero_mask(data + i), ~uint64_t{0}, st.pos + i, threshold, run_start, out, k);
    }
    if (n - i < kChunk && i < n && cap - k >= kMinRunCapacity) {
        alignas(64) unsigned char tail[kChunk];
        std::memset(tail, 0xFF, sizeof tail);
        std::memcpy(tail, data + i, n - i);
        const uint64_t valid = (uint64_t{1} << (n - i)) - 1;
        scan_chunk(zero_mask(tail), valid, st.pos + i, threshold, run_start, out, k);
        i = n;
    }
    st.run_start = run_start;
    st.pos += i;
    *nout = k;
    return i;
}

}  // namespace detail
}  // namespace zeroruns

#endif
