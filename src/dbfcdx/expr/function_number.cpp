// Number functions. STR and ROUND round half away from zero on the number's
// shortest decimal form, as numbers are written into N fields.
#include <charconv>
#include <cmath>

#include "dbfcdx/expr/function_bodies.h"
#include "dbfcdx/text_format.h"

namespace dbfcdx::expr::body {

namespace {

// ROUND to this many decimals or more changes no double.
constexpr long long kRoundNoOpDecimals = 340;
// Beyond 10^308 a power of ten is no longer a double.
constexpr long long kMaxPowerOfTen = 308;

double roundHalfAway(double v, long long decimals) {
    if (!std::isfinite(v)) return v;
    if (decimals < 0) {
        if (-decimals > kMaxPowerOfTen) return 0;
        double p = std::pow(10.0, double(-decimals));
        return roundHalfAway(v / p, 0) * p;
    }
    if (decimals >= kRoundNoOpDecimals) return v;
    // 309 integer digits, a sign, a point and the decimals fit.
    char buf[2 * kRoundNoOpDecimals + 32];
    if (!formatNumber(v, int(sizeof buf), int(decimals), buf)) return v;
    const char* p = buf;
    const char* end = buf + sizeof buf;
    while (p < end && *p == ' ') ++p;
    double out = 0;
    std::from_chars(p, end, out);
    return out;
}

}  // namespace

// STR(n[, width[, decimals]]): width 10 and no decimals by default; w
// asterisks when the number does not fit; an empty text for a width below 1.
void str(FunctionNode& f) {
    double n = f.arg(0).num;
    long long width = f.argCount() > 1 ? f.intArg(1) : kDefaultStrWidth;
    long long decimals = f.argCount() > 2 ? f.intArg(2) : 0;
    if (width < 1) { f.charResult(0); return; }
    char* out = f.charResult(size_t(width));
    formatNumber(n, int(width), int(decimals < 0 ? 0 : decimals), out);
}

// VAL(text): leading blanks, a sign, digits and a fraction, up to the first
// other character; 0 when there is no number.
void val(FunctionNode& f) {
    const std::string& s = f.arg(0).str;
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    size_t intDigits = i - start;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    }
    double v = 0;
    if (i > start + (intDigits == 0 ? 1 : 0)) {
        auto res = std::from_chars(s.data() + start, s.data() + i, v, std::chars_format::fixed);
        if (res.ec == std::errc::result_out_of_range) v = intDigits > 0 ? HUGE_VAL : 0;
        else if (res.ec != std::errc()) v = 0;
    }
    f.setNumber(negative ? -v : v);
}

void abs(FunctionNode& f) { f.setNumber(std::fabs(f.arg(0).num)); }

// INT(n): the whole part, truncated toward zero.
void int_(FunctionNode& f) { f.setNumber(std::trunc(f.arg(0).num)); }

// ROUND(n, decimals): a negative count rounds to tens, hundreds...
void round(FunctionNode& f) {
    double v = f.arg(0).num;
    f.setNumber(roundHalfAway(v, f.intArg(1)) + 0.0);
}

}  // namespace dbfcdx::expr::body
