// Field texts read in place, for the evaluator's fast paths. Each reader
// accepts only the usual shape of a stored text, where its result is
// provably the one the general path (decoding the field into a Value and
// working on that) gives; for anything else it answers false and the caller
// takes the general path.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "dbfcdx/text_format.h"
#include "dbfcdx/value.h"

namespace dbfcdx::expr {

// A number field's text: blanks, an optional sign, then the usual digits
// with an optional fraction (see readPlainDigits) up to the end. Its value is
// exactly what the table layer's number reading gives for such a text. NULs,
// exponents or anything else: false.
inline bool readPlainNumber(const char* p, size_t n, double& out) {
    const char* const end = p + n;
    while (p < end && *p == ' ') ++p;
    bool negative = false;
    if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
    double value = 0;
    if (!readPlainDigits(p, end, value) || p != end) return false;
    out = negative ? -value : value;
    return true;
}

namespace swar {

constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kHigh = 0x8080808080808080u;

// 0x80 in each byte of w equal to c, 0 elsewhere (exact: nothing carries
// from one byte into the next).
constexpr uint64_t bytesEqual(uint64_t w, uint8_t c) {
    const uint64_t t = w ^ (kOnes * c);
    return ~(((t & ~kHigh) + ~kHigh) | t) & kHigh;
}

// 0x80 in each byte of w from lo to hi (both below 0x80), 0 elsewhere.
constexpr uint64_t bytesInRange(uint64_t w, uint8_t lo, uint8_t hi) {
    const uint64_t x = w & ~kHigh;
    const uint64_t atLeastLo = x + kOnes * uint8_t(0x80 - lo);
    const uint64_t aboveHi = x + kOnes * uint8_t(0x80 - (hi + 1));
    return atLeastLo & ~aboveHi & ~w & kHigh;
}

// Bit i set for each byte i of a bytesEqual/bytesInRange mask.
constexpr unsigned gather(uint64_t m) { return unsigned(((m >> 7) * 0x0102040810204080u) >> 56); }

}  // namespace swar

// The sign of a number field's text (-1, 0 or 1), for a comparison with
// zero: the text has the shape readPlainNumber accepts, B* S? D* (. D*)?
// with a digit, and is at most 16 bytes long. Such a text reads as a number
// that is 0 exactly when all its digits are 0 (at most 16 digits: no
// overflow, no underflow), negative when it has a '-' and is not 0. False
// for any other text.
//
// Blanks and digits are classified 8 bytes at a time, without branches: the
// texts' varying blanks and digits cost no mispredictions. The few other
// bytes (a point, a sign) are then looked at one by one.
inline bool plainNumberSign(const char* p, size_t n, int& sign) {
    if constexpr (std::endian::native != std::endian::little) return false;
    constexpr size_t kWord = 8;
    if (n == 0 || n > 2 * kWord) return false;
    uint64_t w0 = 0, w1 = 0;
    if (n >= kWord) {  // two words, overlapping when n < 16
        std::memcpy(&w0, p, kWord);
        std::memcpy(&w1, p + n - kWord, kWord);
    } else {
        for (size_t i = 0; i < n; ++i) w0 |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * i);
    }
    // Bit i of each mask: byte i is of that kind.
    const unsigned shift = n >= kWord ? unsigned(n - kWord) : 0;
    const unsigned valid = (1u << n) - 1;
    const unsigned blank =
        (swar::gather(swar::bytesEqual(w0, ' ')) | (swar::gather(swar::bytesEqual(w1, ' ')) << shift)) & valid;
    const unsigned nonzero = (swar::gather(swar::bytesInRange(w0, '1', '9')) |
                              (swar::gather(swar::bytesInRange(w1, '1', '9')) << shift)) & valid;
    const unsigned zero =
        (swar::gather(swar::bytesEqual(w0, '0')) | (swar::gather(swar::bytesEqual(w1, '0')) << shift)) & valid;
    const unsigned begun = valid & ~blank;
    const unsigned first = begun & (0u - begun);  // the first byte that is not a blank
    if ((nonzero | zero) == 0 || (blank & ~(first - 1)) != 0) return false;  // no digit; a blank inside
    bool point = false, negative = false;
    for (unsigned rest = begun & ~(nonzero | zero); rest != 0; rest &= rest - 1) {
        const unsigned bit = rest & (0u - rest);
        const char c = p[std::countr_zero(rest)];
        if (c == '.' && !point) point = true;
        else if ((c == '-' || c == '+') && bit == first) negative = c == '-';
        else return false;
    }
    sign = nonzero == 0 ? 0 : negative ? -1 : 1;
    return true;
}

// A whole number field's text exactly as STR() writes that number in the
// field's width with no decimals: blanks, an optional '-', then 1 to 15
// digits up to the end, without leading zeros ("0" alone is fine, "-0" is
// not: STR writes negative zero as "0"). Such a text reads as an exact
// integer, and STR gives back the same digits, sign and alignment.
inline bool isPlainInteger(const char* p, size_t n) {
    constexpr size_t kMaxDigits = 15;  // below 2^53: exact in a double
    size_t i = 0;
    while (i < n && p[i] == ' ') ++i;
    const bool negative = i < n && p[i] == '-';
    if (negative) ++i;
    const size_t digits = n - i;
    if (digits == 0 || digits > kMaxDigits) return false;
    if (p[i] == '0' && (digits > 1 || negative)) return false;
    for (; i < n; ++i)
        if (p[i] < '0' || p[i] > '9') return false;
    return true;
}

// A D field's first 8 bytes as "YYYYMMDD" of a real date from year 1 to
// 9999: DTOS of the date the field reads as gives back these same bytes.
// An impossible date reads as the empty date (DTOS: blanks): false.
inline bool isPlainDtos(const char* p) {
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v[i] = p[i] - '0';
    }
    return isRealDate(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5], v[6] * 10 + v[7]);
}

}  // namespace dbfcdx::expr
