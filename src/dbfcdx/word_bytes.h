// The eight bytes of a word looked at all at once: which bytes are a given
// byte, a digit or in a range, marked 0x80 each, with nothing carried from
// one byte into the next. For the loops that classify a short field text of
// every record (number texts, their blanks and signs) without a branch per
// byte. Little-endian words: byte i of a text at bits 8i..8i+7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace dbfcdx {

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

// 0x80 in each byte of w that is a digit '0'..'9', 0 elsewhere (exact).
constexpr uint64_t digits(uint64_t w) {
    const uint64_t x = w ^ (kOnes * '0');  // a digit's byte becomes 0..9
    return ~(((x & ~kHigh) + kOnes * (0x80 - 10)) | x) & kHigh;
}

// 0xFF in each byte marked 0x80 in m.
constexpr uint64_t spread(uint64_t m) { return (m >> 7) * 0xFF; }

// Whether the bytes marked in m (0x80 each) are the first ones of the word:
// no marked byte follows an unmarked one.
constexpr bool leading(uint64_t m) { return (m & ~((m << 8) | 0x80)) == 0; }

// The n bytes at p (1 <= n <= 8) as the last bytes of a word behind blanks
// (byte i of the text at bits 8(8 - n + i)): a number text keeps its shape
// and its value with more blanks before it. Reads inside the n bytes only.
inline uint64_t rightAligned(const char* p, size_t n) {
    constexpr uint64_t kBlanks = kOnes * ' ';
    uint64_t w;
    if (n == 8) {
        std::memcpy(&w, p, 8);
    } else if (n >= 4) {
        uint32_t first, last;  // bytes 0..3 and n-4..n-1
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        w = uint64_t(last) << 32 | uint64_t(first) << (8 * (8 - n)) | kBlanks >> (8 * n);
    } else {
        w = kBlanks >> (8 * n);
        for (size_t i = 0; i < n; ++i) w |= uint64_t(static_cast<unsigned char>(p[i])) << (8 * (8 - n + i));
    }
    return w;
}

// Bit i set for each byte i of a bytesEqual/bytesInRange mask.
constexpr unsigned gather(uint64_t m) { return unsigned(((m >> 7) * 0x0102040810204080u) >> 56); }

}  // namespace swar

}  // namespace dbfcdx
