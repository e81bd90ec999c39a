// The threshold's reading, one character at a time as atoi reads it, with
// the value saturated instead of overflowing: a threshold past 2^64 - 1
// means no run, never a small number that wrapped.
#include "cli/threshold.h"

namespace zeroruns {

uint64_t parse_threshold(const char* s) {
    while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
    const bool negative = *s == '-';
    if (*s == '+' || *s == '-') ++s;
    uint64_t value = 0;
    bool saturated = false;
    for (; *s >= '0' && *s <= '9'; ++s) {
        const auto digit = static_cast<uint64_t>(*s - '0');
        // Testing by division keeps value * 10 + digit from wrapping: after 1844674407370955161 a
        // 5 still fits, a 6 saturates.
        if (value > (UINT64_MAX - digit) / 10)
            saturated = true;
        else
            value = value * 10 + digit;
    }
    if (saturated) return UINT64_MAX;
    if (!negative || value == 0) return value;
    if (value > (uint64_t{1} << 31)) return UINT64_MAX;
    return (uint64_t{1} << 32) - value;
}

}  // namespace zeroruns
