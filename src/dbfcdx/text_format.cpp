#include "dbfcdx/text_format.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dbfcdx {

namespace {

void fillAsterisks(char* out, int width) {
    for (int i = 0; i < width; ++i) out[i] = '*';
}

}  // namespace

bool formatNumber(double value, int width, int decimals, char* out) {
    if (width <= 0) return false;
    if (decimals < 0) decimals = 0;
    if (!std::isfinite(value)) { fillAsterisks(out, width); return false; }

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
