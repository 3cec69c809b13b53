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
#include "dbfcdx/word_bytes.h"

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

// The sign of the usual number text, for plainNumberSign: blanks, then
// digits with at most one point among them, no sign, and nothing but
// blanks before the last 8 bytes (at most 16 bytes; little-endian words).
// False for anything else, and for n outside 1..16. The text is looked at
// as one word, right-aligned behind blanks, without a branch on its bytes:
// a record's number fields cost a few dozen instructions each.
inline bool usualNumberSign(const char* p, size_t n, int& sign) {
    if constexpr (std::endian::native != std::endian::little) return false;
    if (n == 0 || n > 16) return false;
    if (n > 8) {
        uint64_t head;  // bytes 0 .. n-9 in its last n-8 bytes
        std::memcpy(&head, p, 8);
        const unsigned drop = unsigned(8 * (16 - n));
        if ((head << drop) != ((swar::kOnes * ' ') << drop)) return false;
    }
    const uint64_t w = n > 8 ? swar::rightAligned(p + n - 8, 8) : swar::rightAligned(p, n);
    const uint64_t other = swar::kHigh & ~swar::digits(w);  // 0x80 in each byte that is no digit
    const uint64_t blank = swar::bytesEqual(w, ' ');
    const uint64_t point = other & ~blank;  // must be one '.', or none
    const bool shape = swar::leading(blank) & ((point & (point - 1)) == 0) &
                       (((w ^ swar::kOnes * '.') & swar::spread(point)) == 0) & (other != swar::kHigh);
    if (!shape) return false;
    sign = ((w ^ swar::kOnes * '0') & swar::spread(swar::kHigh & ~other)) != 0;  // a digit other than 0
    return true;
}

// The sign of one number field's text as STR writes its values (blanks,
// then digits, the point where the field's decimals put it), for a test on
// every record: fewer operations than any text's shape costs. A text of
// another layout is not read here (sign() is false): plainNumberSign then.
class LaidOutNumberSign {
public:
    LaidOutNumberSign() = default;  // reads nothing
    // A field of `length` bytes with `decimals` after the point.
    LaidOutNumberSign(size_t length, int decimals) : length_(length) {
        // The point's byte in the word the text is read as: the last 8 bytes,
        // or all of them behind blanks (see sign()).
        if (length < 1 || length > 16 || decimals < 0 || decimals > 7 || size_t(decimals) >= length) {
            length_ = 0;
            return;
        }
        if (decimals > 0) {
            const unsigned at = unsigned(8 * (7 - decimals));
            pointMask_ = uint64_t(0xFF) << at;
            point_ = uint64_t('.') << at;
            pointToZero_ = uint64_t('.' ^ '0') << at;
        }
    }
    // The text's sign when it is laid out so; false otherwise (sign unset).
    bool sign(const char* p, int& sign) const {
        if constexpr (std::endian::native != std::endian::little) return false;
        const size_t n = length_;
        if (n == 0) return false;
        constexpr uint64_t kBlanks = swar::kOnes * ' ';
        if (n > 8) {
            uint64_t head;  // bytes 0 .. n-9 in its last n-8 bytes: blanks
            std::memcpy(&head, p, 8);
            const unsigned drop = unsigned(8 * (16 - n));
            if ((head << drop) != (kBlanks << drop)) return false;
        }
        uint64_t w = n > 8 ? swar::rightAligned(p + n - 8, 8) : swar::rightAligned(p, n);
        const bool point = (w & pointMask_) == point_;
        w ^= pointToZero_;  // the point read as a digit 0: it changes no sign
        const uint64_t x = w ^ swar::kOnes * '0';
        const uint64_t other = swar::kHigh & ~swar::digits(w);  // 0x80 in each byte that is no digit
        const uint64_t otherBytes = swar::spread(other);
        const bool shape = point & swar::leading(other) & (((w ^ kBlanks) & otherBytes) == 0) &  // blanks first
                           ((~other & swar::kHigh & ~pointMask_) != 0);  // a digit that is no point
        if (!shape) return false;
        sign = (x & ~otherBytes) != 0;
        return true;
    }

private:
    size_t length_ = 0;  // 0: reads nothing
    uint64_t pointMask_ = 0, point_ = 0, pointToZero_ = 0;
};

// The sign of any text plainNumberSign takes (below). Blanks and digits are
// classified 8 bytes at a time without branches, the few other bytes (a
// point, a sign) then one by one.
inline bool classifiedNumberSign(const char* p, size_t n, int& sign) {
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

// The sign of a number field's text (-1, 0 or 1), for a comparison with
// zero: the text has the shape readPlainNumber accepts, B* S? D* (. D*)?
// with a digit, and is at most 16 bytes long. Such a text reads as a number
// that is 0 exactly when all its digits are 0 (at most 16 digits: no
// overflow, no underflow), negative when it has a '-' and is not 0. False
// for any other text. The usual text, without a sign, is decided by the
// shorter reading.
inline bool plainNumberSign(const char* p, size_t n, int& sign) {
    return usualNumberSign(p, n, sign) || classifiedNumberSign(p, n, sign);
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
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t w;
        std::memcpy(&w, p, 8);
        if (swar::digits(w) != swar::kHigh) return false;
        // Each digit's value in its byte, then each pair's in its 16 bits.
        const uint64_t v = w - swar::kOnes * '0';
        const uint64_t pairs = (v * 10 + (v >> 8)) & 0x00FF00FF00FF00FFu;
        return isRealDate(int(pairs & 0xFF) * 100 + int((pairs >> 16) & 0xFF), int((pairs >> 32) & 0xFF),
                          int(pairs >> 48));
    }
    int v[8];
    for (int i = 0; i < 8; ++i) {
        if (p[i] < '0' || p[i] > '9') return false;
        v[i] = p[i] - '0';
    }
    return isRealDate(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5], v[6] * 10 + v[7]);
}

}  // namespace dbfcdx::expr
