// The report line formatter: no printf, no per-digit loop. Runs shorter
// than 1000 bytes, the bulk of output-bound reports, take their line's
// first part from a table made at compile time, in one copy.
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

// The line's fixed text, around its numbers.
constexpr char kFound[] = "Found ";
constexpr char kHexOpen[] = " (0x";
constexpr char kBytesAt[] = ") bytes of free space at ";

// Everything a line holds before its offset, "Found N (0xH) bytes of free
// space at ", for each length below 1000, the bulk of most reports: one
// 48-byte copy each, its size in its last byte. That took a line from 10.9
// to 5.6 ns (1.5 M lines of executables at threshold 16, one Zen 2 thread,
// `build/format_bench FILE 16`).
inline constexpr unsigned kPrefixed = 1000;
inline constexpr unsigned kPrefixSize = 48;

struct LinePrefixes {
    char entry[kPrefixed][kPrefixSize];
};

constexpr unsigned append_text(char* e, unsigned at, const char* s) {
    for (; *s != '\0'; ++s) e[at++] = *s;
    return at;
}

constexpr unsigned append_number(char* e, unsigned at, unsigned v, unsigned base) {
    unsigned digits = 1;
    for (unsigned rest = v / base; rest != 0; rest /= base) ++digits;
    for (unsigned i = digits; i-- > 0; v /= base) e[at + i] = "0123456789abcdef"[v % base];
    return at + digits;
}

constexpr LinePrefixes make_line_prefixes() {
    LinePrefixes t{};
    for (unsigned v = 0; v < kPrefixed; ++v) {
        char* e = t.entry[v];
        unsigned at = append_text(e, 0, kFound);
        at = append_number(e, at, v, 10);
        at = append_text(e, at, kHexOpen);
        at = append_number(e, at, v, 16);
        at = append_text(e, at, kBytesAt);
        e[kPrefixSize - 1] = static_cast<char>(at);
    }
    return t;
}

constexpr LinePrefixes kLinePrefixes = make_line_prefixes();
// The longest prefix, of 999 (0x3e7): three digits each, beside the size byte.
static_assert(kPrefixSize - 1 >=
              (sizeof kFound - 1) + 3 + (sizeof kHexOpen - 1) + 3 + (sizeof kBytesAt - 1));

template <size_t N>
char* put_text(char* p, const char (&s)[N]) {
    std::memcpy(p, s, N - 1);
    return p + N - 1;
}

constexpr size_t kRoom = kLongestReportLine + kReportSlack;
// A line's every store stays inside its room, the prefix's whole copy too.
static_assert(kPrefixSize <= kRoom);

}  // namespace

size_t format_report(char* dst, size_t room, const Run* runs, size_t n, size_t* used) {
    *used = 0;
    if (room < kRoom) return 0;
    char* p = dst;
    char* const last = dst + (room - kRoom);  // any line still fits from here
    size_t i = 0;
    for (; i < n && p <= last; ++i) {
        const uint64_t length = runs[i].length;
        if (length < kPrefixed) {
            const char* e = kLinePrefixes.entry[length];
            std::memcpy(p, e, kPrefixSize);
            p += static_cast<unsigned char>(e[kPrefixSize - 1]);
        } else {
            p = put_text(p, kFound);
            p = std::to_chars(p, p + 20, length).ptr;
            p = put_text(p, kHexOpen);
            p = put_hex(p, length);
            p = put_text(p, kBytesAt);
        }
        p = put_hex(p, runs[i].start);
        p = put_text(p, ".");
        p = put_text(p, kNewline);
    }
    *used = static_cast<size_t>(p - dst);
    return i;
}

}  // namespace zeroruns
