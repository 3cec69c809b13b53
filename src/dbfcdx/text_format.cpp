#include "dbfcdx/text_format.h"

#include "base/digit_pairs.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace dbfcdx {

namespace {

void fillAsterisks(char* out, int width) {
    for (int i = 0; i < width; ++i) out[i] = '*';
}

constexpr int kMaxScaledDecimals = 15;
constexpr double kScaledLimit = double(uint64_t(1) << 50);

// std::round (half away from zero) of an x below 2^50 in magnitude, without
// the library call: the truncation is exact through the integer, and so is
// the fraction left (x - t has no more significant bits than x).
double roundHalfAway(double x) {
    const double t = double(int64_t(x));
    const double fraction = x - t;
    if (fraction >= 0.5) return t + 1;
    if (fraction <= -0.5) return t - 1;
    return t;
}

// Writes the lowest `count` decimal digits of m before t (backwards); m
// keeps the digits above them. The usual field decimals (one to four) with
// constant divisors.
char* putLowDigits(char* t, uint64_t& m, int count) {
    const auto pair = [](char* at, uint64_t r) { base::putDigitPair(at, unsigned(r)); };
    switch (count) {
        case 1: {
            const uint64_t q = m / 10;
            *--t = char('0' + (m - q * 10));
            m = q;
            return t;
        }
        case 2: {
            const uint64_t q = m / 100;
            pair(t -= 2, m - q * 100);
            m = q;
            return t;
        }
        case 3: {
            const uint64_t q = m / 1000;
            const uint64_t r = m - q * 1000;
            t -= 3;
            t[0] = char('0' + r / 100);
            pair(t + 1, r % 100);
            m = q;
            return t;
        }
        case 4: {
            const uint64_t q = m / 10000;
            const uint64_t r = m - q * 10000;
            t -= 4;
            pair(t, r / 100);
            pair(t + 2, r % 100);
            m = q;
            return t;
        }
        default: break;
    }
    for (; count >= 2; count -= 2) {
        const uint64_t q = m / 100;
        t -= 2;
        base::putDigitPair(t, unsigned(m - q * 100));
        m = q;
    }
    if (count > 0) {
        *--t = char('0' + m % 10);
        m /= 10;
    }
    return t;
}

// Writes every decimal digit of m (at least one) before t.
char* putDigits(char* t, uint64_t m) {
    while (m >= 100) {
        const uint64_t q = m / 100;
        t -= 2;
        base::putDigitPair(t, unsigned(m - q * 100));
        m = q;
    }
    if (m >= 10) {
        t -= 2;
        base::putDigitPair(t, unsigned(m));
    } else {
        *--t = char('0' + m);
    }
    return t;
}

// The last n bytes before end into out (n <= 32, end - 32 readable), in
// at most two word moves when n >= 4.
void copyTail(char* out, const char* end, size_t n) {
    const char* from = end - n;
    if (n >= 16) {
        std::memcpy(out, from, 16);
        std::memcpy(out + n - 16, end - 16, 16);
    } else if (n >= 8) {
        std::memcpy(out, from, 8);
        std::memcpy(out + n - 8, end - 8, 8);
    } else if (n >= 4) {
        std::memcpy(out, from, 4);
        std::memcpy(out + n - 4, end - 4, 4);
    } else {
        for (size_t i = 0; i < n; ++i) out[i] = from[i];
    }
}

// The usual case without the shortest-form conversion: a value that is the
// nearest double to m / 10^decimals for an integer m, small enough that its
// spacing stays below a quarter of 10^-decimals. Then the shortest decimal
// form of the value, rounded to `decimals`, is m / 10^decimals itself, so the
// digits of m are the answer. False (nothing written) when the value is not
// of that kind; the general path decides then.
bool formatScaled(double value, int width, int decimals, char* out, bool& fits) {
    if (decimals > kMaxScaledDecimals) return false;
    double scaled = 0;
    if (decimals == 0) {
        // Whole numbers (codes, counts): the value itself, when it is one.
        if (!(std::fabs(value) < kScaledLimit)) return false;
        scaled = double(int64_t(value));
        if (scaled != value) return false;
    } else {
        const double scale = kPowersOfTen[decimals];
        if (!(std::fabs(value) * scale < kScaledLimit)) return false;
        scaled = roundHalfAway(value * scale);
        if (scaled / scale != value) return false;
    }
    const bool negative = scaled < 0;
    uint64_t m = uint64_t(int64_t(negative ? -scaled : scaled));  // below 2^50: the signed conversion is exact
    // The text from its last character back, after blanks: the decimals,
    // the point, at least one integer digit, the sign. m < 2^50 has at most
    // 16 digits, the text at most 18 characters.
    constexpr size_t kTextRoom = 32;
    char text[kTextRoom];
    std::memset(text, ' ', sizeof text);
    char* const end = text + sizeof text;
    char* t = end;
    if (decimals > 0) {
        t = putLowDigits(t, m, decimals);
        *--t = '.';
    }
    t = putDigits(t, m);
    if (negative) *--t = '-';
    const int len = int(end - t);
    if (len > width) {
        fillAsterisks(out, width);
        fits = false;
        return true;
    }
    if (size_t(width) <= kTextRoom) {
        copyTail(out, end, size_t(width));  // the blanks before the text come along
    } else {
        std::memset(out, ' ', size_t(width - len));
        std::memcpy(out + (width - len), t, size_t(len));
    }
    fits = true;
    return true;
}

}  // namespace

bool formatNumber(double value, int width, int decimals, char* out) {
    if (width <= 0) return false;
    if (decimals < 0) decimals = 0;
    if (!std::isfinite(value)) { fillAsterisks(out, width); return false; }
    bool fits = false;
    if (formatScaled(value, width, decimals, out, fits)) return fits;

    // Shortest decimal form, fixed notation: "-123.456".
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (res.ec != std::errc()) { fillAsterisks(out, width); return false; }
    const char* p = buf;
    bool negative = false;
    if (*p == '-') { negative = true; ++p; }
    const char* end = res.ptr;
    const char* dot = static_cast<const char*>(std::memchr(p, '.', size_t(end - p)));
    const char* intEnd = dot ? dot : end;

    // Digits: integer part, then exactly `decimals` fraction digits, rounded.
    char digits[400];
    int n = 0;
    for (const char* q = p; q < intEnd; ++q) digits[n++] = *q;
    int intDigits = n;
    const char* frac = dot ? dot + 1 : end;
    int fracLen = int(end - frac);
    // Fraction digits beyond the number's own are zeros, written at the end:
    // a large `decimals` must not run past the digit buffer.
    int kept = decimals < fracLen ? decimals : fracLen;
    for (int i = 0; i < kept; ++i) digits[n++] = frac[i];
    bool roundUp = decimals < fracLen && frac[decimals] >= '5';  // half away from zero
    if (roundUp) {
        int i = n - 1;
        while (i >= 0 && digits[i] == '9') digits[i--] = '0';
        if (i >= 0) {
            ++digits[i];
        } else {  // carry into a new leading digit
            std::memmove(digits + 1, digits, size_t(n));
            digits[0] = '1';
            ++n;
            ++intDigits;
        }
    }
    // Strip leading zeros of the integer part, keeping one.
    int lead = 0;
    while (lead < intDigits - 1 && digits[lead] == '0') ++lead;
    bool allZero = true;
    for (int i = lead; i < n; ++i) if (digits[i] != '0') { allZero = false; break; }
    if (allZero) negative = false;

    int intLen = intDigits - lead;
    long long len = (negative ? 1 : 0) + intLen + (decimals > 0 ? 1LL + decimals : 0);
    if (len > width) { fillAsterisks(out, width); return false; }
    int pad = width - int(len);
    char* o = out;
    for (int i = 0; i < pad; ++i) *o++ = ' ';
    if (negative) *o++ = '-';
    for (int i = 0; i < intLen; ++i) *o++ = digits[lead + i];
    if (decimals > 0) {
        *o++ = '.';
        for (int i = 0; i < decimals; ++i) *o++ = i < kept ? digits[intDigits + i] : '0';
    }
    return true;
}

std::string formatNumber(double value, int width, int decimals) {
    std::string s(size_t(width > 0 ? width : 0), ' ');
    if (width > 0) formatNumber(value, width, decimals, s.data());
    return s;
}

}  // namespace dbfcdx
