// Decimal digits written two at a time, the one table for every number and
// date the system turns into text.
#pragma once

#include <cstring>

namespace base {

// "00" to "99", pair r at 2 * r.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the two digits of r (below 100) at out.
inline void putDigitPair(char* out, unsigned r) { std::memcpy(out, kDigitPairs + 2 * r, 2); }

}  // namespace base
