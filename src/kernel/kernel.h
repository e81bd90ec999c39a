// The block scanner shared by every back end; only the zero-byte test differs.
// Each back end includes this file and instantiates scan_block with its own
// zero-byte tests.
//
// Algorithm, per 64-byte span at offset base:
//
//     z  = bit i set iff byte i is zero          (the back end's job)
//     nz = ~z                                    (the run ends)
//     if nz == 0: the current run goes on, next span
//     f  = lowest bit of nz: it ends the run carried in from earlier spans,
//          report [run_start, base + f) if long enough
//     runs that start and end inside the span: a non-zero byte at j ends a
//          run of at least T zeros iff bytes j-T .. j-1 are all zero, a mask
//          got from z by log2(T) shift-and steps; each such j gives one run
//          whose start is just past the highest bit of nz below j
//     run_start = base + 1 + highest bit of nz
//
// For T >= 15 the input goes in superblocks of 512 bytes instead: one cheap
// vector pass per 256-byte group finds which of its 32 aligned 8-byte words
// are zero, two groups make one 64-bit mask of words, and since a run of
// T >= 15 zeros holds (T - 7) / 8 zero words in a row, only stretches of
// that many zero words, the run carried in and the stretch that goes on past
// the superblock need a closer look.
//
// Optimisations:
//  1. For T >= 15, bytes far from any zero word are never looked at one by
//     one: random data costs a few vector instructions per 256 bytes, an
//     all-zero superblock two compares, and a run one load at either end.
//     Stretches of zero words too short for T are dropped with a few bit
//     operations before any load: executables and other mixed data hold a
//     zero word every few dozen bytes, and at T = 32 looking at each one
//     cost a single thread three to four times the time of random data.
//     The start of the run left open at a superblock's end is worked out
//     only when a zero word shows it may be long: a superblock with no
//     stretch left after that costs no load at all. On a 15-core AMD EPYC
//     KVM guest (Zen 2, one thread, 256 KiB pieces in L2, `kernel_bench avx2
//     FILE T 8`), that took random bytes from 49 to 58 GB/s, and 1 GiB of the
//     machine's executables at T = 16, 32 and 4096 from 22, 31 and 28 to 24,
//     36 and 46 GB/s, with item 2 and the AVX2 back end's packed word masks.
//     Superblocks of two groups, against groups alone, then made those
//     executables 1.04-1.16 times as fast (41 GB/s at T = 32, 52 at 4096),
//     runs of zeros 1.11-1.21 and random bytes 1.03. Stretches are walked
//     by their first words, each stretch's end found off the loop's chain:
//     executables at T = 16 from 24 to 26-28 GB/s, the rest within 2-4%
//     (writing every candidate and counting only the long ones, with no
//     branch, gave 26).
//  2. From T = 527, no stretch of zero words inside a superblock can be
//     long enough, and a carried run that cannot reach T even if the first
//     word is zero up to its last byte is not looked at: only a
//     superblock's ends are. Runs of zeros at T = 4096: 21 to 47 GB/s.
//  3. For small T (output-bound anyway: many runs qualify), one 64-byte mask
//     per span and then bit operations; no per-byte loop anywhere.
//  4. Interior runs are looked for only when the span holds at least T zero
//     bytes (a popcount), and never for T > 62, the longest run that fits
//     strictly inside a span.
//  5. Each reported run costs one ctz and one clz: output-bound inputs such as
//     threshold 0 spend nothing on the bytes between runs.
//  6. The last partial span is copied into a buffer padded with 0xFF, so the
//     back ends only ever load whole spans and never read past the input.
#ifndef ZERORUNS_KERNEL_H
#define ZERORUNS_KERNEL_H

#include <cstring>

#include "kernel/bits.h"
#include "kernel/core.h"

namespace zeroruns {

// A span: the 64 bytes that one back-end mask covers.
inline constexpr unsigned kSpan = 64;
// The longest run that can lie strictly between two non-zero bytes of a span.
inline constexpr uint64_t kMaxInterior = kSpan - 2;
inline constexpr unsigned kGroup = 256;
// Two groups' words make one 64-bit mask: the bit work per byte halves.
inline constexpr unsigned kSuper = 2 * kGroup;
inline constexpr unsigned kWord = 8;
// From this threshold on, a qualifying run holds an all-zero aligned word.
inline constexpr uint64_t kWordPathThreshold = 2 * kWord - 1;

// Each back end's file gets its own copy of the kernel's code, built with
// that back end's flags: see bits.h for why the linkage is internal.
namespace {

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

// Handles one span whose zero mask is z; valid marks the bytes present.
inline void scan_span(uint64_t z, uint64_t valid, uint64_t base, uint64_t threshold,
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

// The 8 bytes at p as a number whose low byte is p[0].
inline uint64_t load_le(const unsigned char* p) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w;
}

// Zero bytes that end, and that begin, the word at p (which is not zero).
inline unsigned trailing_zero_bytes(const unsigned char* p) {
    return (64 - bit_width64(load_le(p))) / 8;
}
inline unsigned leading_zero_bytes(const unsigned char* p) { return ctz64(load_le(p)) / 8; }

// Where a run that goes on at p, at offset base, begins when it began in the
// word just before p, which is not zero: the lazy start's one load.
inline uint64_t start_in_word_before(const unsigned char* p, uint64_t base) {
    return base - trailing_zero_bytes(p - kWord);
}

// One superblock for T >= kWordPathThreshold, where every qualifying run
// holds a zero word and so shows as a stretch of set bits in words: only
// those stretches and the run carried in need looking at, each with one
// load at either end.
// lazy: the run carried in began in the word just before p, which is not
// zero, and run_start has not been worked out; on return, the same of the
// run left open at the superblock's end.
inline void scan_superblock(const unsigned char* p, uint64_t words, uint64_t base,
                            uint64_t threshold, uint64_t& run_start, bool& lazy, Run* out,
                            size_t& n) {
    constexpr unsigned kWords = kSuper / kWord;
    if ((words & 1) == 0) {  // the carried run ends in the first word
        // Begun in the word before, it is at most 14 bytes: short of any
        // threshold here, and nothing to work out. Nor is there a load to
        // make when it falls short even if the word is zero up to its last byte.
        if (!lazy && base + (kWord - 1) - run_start >= threshold) {
            const uint64_t end = base + leading_zero_bytes(p);
            if (end - run_start >= threshold) out[n++] = Run{run_start, end - run_start};
        }
    } else if (lazy) {
        run_start = start_in_word_before(p, base);
    }
    lazy = false;
    // Stretch by stretch from their first words: the loop carries only
    // those, and each stretch's end is found off that short chain.
    uint64_t firsts = words & ~(words << 1);
    while (firsts != 0) {
        const size_t s = ctz64(firsts);
        const size_t e = s + ctz64(~(words >> s));  // first non-zero word after s
        firsts &= firsts - 1;
        const uint64_t start =
            s == 0 ? run_start : base + kWord * s - trailing_zero_bytes(p + kWord * (s - 1));
        if (e == kWords) {  // the run goes on past the superblock
            run_start = start;
            return;
        }
        const uint64_t end = base + kWord * e + leading_zero_bytes(p + kWord * e);
        if (end - start >= threshold) out[n++] = Run{start, end - start};
    }
    lazy = true;  // the superblock's last word is not zero
}

// The stretches of set bits in words that are at least `stretch` long, or
// that touch either end (a run carried in, a run that goes on); words is not
// all ones, and stretch is at least 2.
inline uint64_t long_stretches(uint64_t words, unsigned stretch) {
    // The stretches' last bits, then each one back to its stretch's start;
    // none fits inside a superblock past 64.
    uint64_t keep = 0;
    if (stretch <= 64) {
        keep = window(words, stretch);
        for (unsigned have = 1; have < stretch;) {
            const unsigned step = have < stretch - have ? have : stretch - have;
            keep |= keep >> step;
            have += step;
        }
    }
    const uint64_t low = words & ~(words + 1);  // the stretch from bit 0, if any
    const uint64_t high = words >> 63 != 0 ? words & (~uint64_t{0} << bit_width64(~words)) : 0;
    return keep | low | high;
}

// Back end B provides, for p with 64 (mask) or kGroup (zero_words) bytes:
//   uint64_t B::mask(p): bit i set iff p[i] == 0;
//   uint32_t B::zero_words(p): bit k set iff the word p[8k, 8k+8) is zero.
template <class B>
size_t scan_block(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                  size_t* nout, B be) {
    size_t k = *nout;
    uint64_t run_start = st.run_start;
    const uint64_t threshold = st.threshold;
    const uint64_t pos = st.pos;
    size_t i = 0;
    if (threshold >= kWordPathThreshold) {
        // Zero words in a row that every qualifying run holds, past 64 of
        // them: none inside a superblock.
        const uint64_t least = (threshold - (kWord - 1)) / kWord;
        const unsigned stretch = least > 64 ? 65 : static_cast<unsigned>(least);
        bool lazy = false;  // see scan_superblock
        for (; i + kSuper <= n && cap - k >= kMinRunCapacity; i += kSuper) {
            const uint64_t low = be.zero_words(data + i);
            uint64_t words = low | uint64_t{be.zero_words(data + i + kGroup)} << 32;
            if (words == ~uint64_t{0}) {  // all zero: the run goes on
                if (lazy) run_start = start_in_word_before(data + i, pos + i);
                lazy = false;
                continue;
            }
            if (stretch > 1 && words != 0) words = long_stretches(words, stretch);
            // No stretch, and a carried run too short to report: most
            // superblocks of random and mixed data cost nothing more.
            if (words == 0 && lazy) continue;
            scan_superblock(data + i, words, pos + i, threshold, run_start, lazy, out, k);
        }
        if (lazy) run_start = start_in_word_before(data + i, pos + i);
    }
    for (; i + kSpan <= n && cap - k >= kMinRunCapacity; i += kSpan)
        scan_span(be.mask(data + i), ~uint64_t{0}, pos + i, threshold, run_start, out, k);
    if (n - i < kSpan && i < n && cap - k >= kMinRunCapacity) {
        alignas(64) unsigned char tail[kSpan];
        std::memset(tail, 0xFF, sizeof tail);
        std::memcpy(tail, data + i, n - i);
        const uint64_t valid = (uint64_t{1} << (n - i)) - 1;
        scan_span(be.mask(tail), valid, pos + i, threshold, run_start, out, k);
        i = n;
    }
    st.run_start = run_start;
    st.pos += i;
    *nout = k;
    return i;
}

}  // namespace
}  // namespace zeroruns

#endif
