// Number text as xBase writes it (into N fields and by STR()) and reads it.
#pragma once

#include <cstdint>
#include <string>

namespace dbfcdx {

// Every power of ten up to 1e18 is exact as a double.
inline constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8, 1e9,
                                          1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18};

// Reads the usual number text from p: digits with an optional fraction, 1 to
// 18 digits in all, whose value as an integer is at most 2^53. That integer
// divided by an exact power of ten is the correctly rounded value, the same
// double a full decimal conversion gives. Moves p to the first byte not read.
// False when the text starts otherwise or has more digits (p then points
// somewhere in it); the caller converts such a text the slow way.
inline bool readPlainDigits(const char*& p, const char* end, double& value) {
    constexpr long kMaxDigits = 18;
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    const char* q = p;
    uint64_t mantissa = 0;  // may wrap beyond 19 digits: such texts are refused below
    while (q < end && isDigit(*q)) mantissa = mantissa * 10 + uint64_t(*q++ - '0');
    long digits = q - p, decimals = 0;
    if (q < end && *q == '.') {
        const char* fraction = ++q;
        while (q < end && isDigit(*q)) mantissa = mantissa * 10 + uint64_t(*q++ - '0');
        decimals = q - fraction;
        digits += decimals;
    }
    p = q;
    if (digits == 0 || digits > kMaxDigits || mantissa > (uint64_t(1) << 53)) return false;
    value = double(mantissa) / kPowersOfTen[decimals];
    return true;
}

// Writes value right-aligned in `width` characters with `decimals` digits after
// the point, rounding half away from zero on the number's shortest decimal
// form (2.675 -> "2.68"; -0.0004 with 3 decimals -> "0.000", no sign).
// Returns false, with `width` asterisks in out, when it does not fit.
// `out` must hold `width` bytes; nothing is allocated.
bool formatNumber(double value, int width, int decimals, char* out);

// The same as a string.
std::string formatNumber(double value, int width, int decimals);

}  // namespace dbfcdx
