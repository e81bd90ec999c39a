// NEON back end: part of every aarch64 CPU, so it needs no run-time check.
//
// NEON has no movemask. A 64-bit byte mask comes from the compare results
// ANDed with each byte's bit weight (1, 2, ..., 128 in every 8 bytes) and
// three rounds of pairwise adds, which sum each 8 bytes into one mask byte.
// Words are gathered the same way, with a weight per 64-bit lane.
#include <arm_neon.h>

#include "kernel/backends.h"
#include "kernel/kernel.h"

namespace zeroruns {
namespace {

uint8x16_t zero_bytes(const unsigned char* p) { return vceqzq_u8(vld1q_u8(p)); }

struct Neon {
    uint64_t mask(const unsigned char* p) const {
        static constexpr uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                                 1, 2, 4, 8, 16, 32, 64, 128};
        const uint8x16_t w = vld1q_u8(kWeights);
        const uint8x16_t m0 = vandq_u8(zero_bytes(p), w);
        const uint8x16_t m1 = vandq_u8(zero_bytes(p + 16), w);
        const uint8x16_t m2 = vandq_u8(zero_bytes(p + 32), w);
        const uint8x16_t m3 = vandq_u8(zero_bytes(p + 48), w);
        const uint8x16_t s = vpaddq_u8(vpaddq_u8(m0, m1), vpaddq_u8(m2, m3));
        return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(s, s)), 0);
    }

    uint32_t zero_words(const unsigned char* p) const {
        constexpr unsigned kVectors = kGroup / 16;
        uint64x2_t eq[kVectors];
        uint64x2_t any = vdupq_n_u64(0);
        uint64x2_t all = vdupq_n_u64(~uint64_t{0});
        for (unsigned k = 0; k < kVectors; ++k) {
            eq[k] = vceqzq_u64(vreinterpretq_u64_u8(vld1q_u8(p + size_t{16} * k)));
            any = vorrq_u64(any, eq[k]);
            all = vandq_u64(all, eq[k]);
        }
        // Most groups of most inputs hold no zero word, or only zero words.
        const uint32x4_t any32 = vreinterpretq_u32_u64(any);
        const uint32x4_t all32 = vreinterpretq_u32_u64(all);
        if (vmaxvq_u32(any32) == 0) return 0;
        if (vminvq_u32(all32) == ~uint32_t{0}) return ~uint32_t{0};
        // Lane j of vector k stands for word 2k + j.
        uint64x2_t bits = vdupq_n_u64(0);
        uint64x2_t weight = {1, 2};
        for (unsigned k = 0; k < kVectors; ++k) {
            bits = vorrq_u64(bits, vandq_u64(eq[k], weight));
            weight = vshlq_n_u64(weight, 2);
        }
        return static_cast<uint32_t>(vgetq_lane_u64(bits, 0) | vgetq_lane_u64(bits, 1));
    }
};

}  // namespace

size_t scan_block_neon(ScanState& st, const unsigned char* data, size_t n, Run* out, size_t cap,
                       size_t* nout) {
    return scan_block(st, data, n, out, cap, nout, Neon{});
}

}  // namespace zeroruns
