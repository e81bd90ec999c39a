// The threshold argument, read as atoi reads it but never wrapped.
#ifndef ZERORUNS_THRESHOLD_H
#define ZERORUNS_THRESHOLD_H

#include <cstdint>

namespace zeroruns {

// atoi's reading of the text (leading white space, one sign, decimal digits
// up to the first other character, 0 when there is none) with the value kept
// whole instead of overflowing:
//  - in the 32-bit signed range, a negative value counts as its 32-bit two's
//    complement, so -1 is 4294967295;
//  - larger values count as written, up to 2^64 - 1, where they saturate;
//  - values below -2^31 mean 2^64 - 1: no run is that long.
uint64_t parse_threshold(const char* text);

}  // namespace zeroruns

#endif
