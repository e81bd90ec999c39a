// The report line formatter: no printf, no per-digit loop. Short runs, the
// bulk of output-bound reports, take one template store.
#include "output/report.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "kernel/bits.h"

namespace zeroruns {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
inline uint64_t to_memory_order(uint64_t x) { return x; }
#else
inline uint64_t to_memory_order(uint64_t x) { return __builtin_bswap64(x); }
#endif

// The 8 lowercase hex digits of h, most significant first, as the 8 bytes
// they take in memory: the nibbles are spread one to a byte and turned into
// digits all at once, with no table and no loop.
inline uint64_t hex8(uint32_t h) {
    uint64_t x = h;
    x = (x | x << 16) & 0x0000FFFF0000FFFFu;
    x = (x | x << 8) & 0x00FF00FF00FF00FFu;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Fu;  // byte i holds nibble i
    const uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
    x += 0x3030303030303030u + letters * ('a' - '0' - 10);
    return to_memory_order(x);
}

inline void store8(char* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }

// The last `keep` bytes of the memory image m, moved to its front.
inline uint64_t last_bytes(uint64_t m, unsigned keep) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return keep == 8 ? m : m << (8 * (8 - keep));
#else
    return keep == 8 ? m : m >> (8 * (8 - keep));
#endif
}

// Writes v in lowercase hex without leading zeros; may scribble on up to
// kReportSlack bytes past the number.
inline char* put_hex(char* p, uint64_t v) {
    const unsigned bits = v == 0 ? 1 : bit_width64(v);
    const unsigned digits = (bits + 3) / 4;
    const uint64_t lo = hex8(static_cast<uint32_t>(v));
    if (digits <= 8) {
        store8(p, last_bytes(lo, digits));
    } else {
        store8(p, last_bytes(hex8(static_cast<uint32_t>(v >> 32)), digits - 8));
        store8(p + digits - 8, lo);
    }
    return p + digits;
}

// The decimal digits of 0 to 999, each entry padded to 4 bytes with its
// digit count in the last one: most run lengths print with one 4-byte store.
struct SmallDecimals {
    char entry[1000][4];
};

constexpr SmallDecimals make_small_decimals() {
    SmallDecimals t{};
    for (unsigned v = 0; v < 1000; ++v) {
        const unsigned digits = v >= 100 ? 3 : v >= 10 ? 2 : 1;
        unsigned rest = v;
        for (unsigned i = digits; i-- > 0; rest /= 10)
            t.entry[v][i] = static_cast<char>('0' + rest % 10);
        t.entry[v][3] = static_cast<char>(digits);
    }
    return t;
}

constexpr SmallDecimals kSmallDecimals = make_small_decimals();

// Writes v in decimal; may scribble on the 4 bytes past p, like put_hex.
inline char* put_decimal(char* p, uint64_t v) {
    if (v >= 1000) return std::to_chars(p, p + 20, v).ptr;
    std::memcpy(p, kSmallDecimals.entry[v], 4);
    return p + kSmallDecimals.entry[v][3];
}

template <size_t N>
char* put_text(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

constexpr size_t kRoom = kLongestReportLine + kReportSlack;

}  // namespace

size_t format_report(char* dst, size_t room, const Run* runs, size_t n, size_t* used) {
    *used = 0;
    if (room < kRoom) return 0;
    char* p = dst;
    char* const last = dst + (room - kRoom);  // any line still fits from here
    size_t i = 0;
    for (; i < n && p <= last; ++i) {
        const uint64_t length = runs[i].length;
        if (length < 10) {
            // Both forms of the length are then the same one digit.
            static constexpr char kShort[] = "Found 0 (0x0) bytes of free space at ";
            put_text(p, kShort);
            p[6] = p[11] = static_cast<char>('0' + length);
            p += sizeof kShort - 1;
        } else {
            p = put_text(p, "Found ");
            p = put_decimal(p, length);
            p = put_text(p, " (0x");
            p = put_hex(p, length);
            p = put_text(p, ") bytes of free space at ");
        }
        p = put_hex(p, runs[i].start);
        p = put_text(p, ".");
        p = put_text(p, kNewline);
    }
    *used = static_cast<size_t>(p - dst);
    return i;
}

}  // namespace zeroruns
