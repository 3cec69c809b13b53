// Number text written into N fields and by STR(): the quick path for usual
// values must give exactly the text of the rule (shortest decimal form of
// the double, rounded half away from zero to the decimals asked for).
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>

#include "dbfcdx/table/field_codec.h"
#include "dbfcdx/text_format.h"

namespace {

// The rule, written plainly on strings.
std::string byRule(double value, int width, int decimals) {
    // Without a precision, to_chars gives the shortest digits that read back as the same double:
    // 2.675 gives "2.675", although the stored value lies slightly below it. Fixed form can run to
    // over 300 digits, hence the large buffer.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    std::string text(buf, res.ptr);
    bool negative = !text.empty() && text[0] == '-';
    if (negative) text.erase(0, 1);
    const size_t dot = text.find('.');
    std::string intPart = dot == std::string::npos ? text : text.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : text.substr(dot + 1);
    // The first dropped digit alone decides. The sign is already off, so rounding up here means
    // away from zero: -12.5 with no decimals becomes -13.
    const bool up = int(frac.size()) > decimals && frac[size_t(decimals)] >= '5';
    // This both cuts and pads: "675" becomes "67" for two decimals, "5" becomes "500" for three.
    frac.resize(size_t(decimals), '0');
    std::string digits = intPart + frac;
    if (up) {
        // The carry runs left through the nines. For 999.9995 with three decimals, "999999" turns
        // into "000000" and gets a leading 1: "1000000".
        int i = int(digits.size()) - 1;
        while (i >= 0 && digits[size_t(i)] == '9') digits[size_t(i--)] = '0';
        if (i >= 0) ++digits[size_t(i)];
        else digits = std::string(1, '1') + digits;
    }
    // Split by the length of digits, because the carry may have made the integer part one longer:
    // "1000" and "000".
    intPart = digits.substr(0, digits.size() - size_t(decimals));
    frac = digits.substr(intPart.size());
    while (intPart.size() > 1 && intPart[0] == '0') intPart.erase(0, 1);
    // A value that rounds to zero loses its sign, as -0.0004 does with three decimals.
    if (digits.find_first_not_of('0') == std::string::npos) negative = false;
    std::string out = (negative ? "-" : "") + intPart + (decimals > 0 ? "." + frac : "");
    if (int(out.size()) > width) return std::string(size_t(width), '*');
    return std::string(size_t(width) - out.size(), ' ') + out;
}

TEST(NumberText, KnownCases) {
    struct Case {
        double value;
        int width, decimals;
        const char* text;
    } cases[] = {
        {2.675, 6, 2, "  2.68"},     {-0.0004, 6, 3, " 0.000"}, {-0.0, 4, 0, "   0"},  {123, 2, 0, "**"},
        {0.1 + 0.2, 5, 2, " 0.30"},  {-12.5, 5, 0, "  -13"},    {999.9995, 8, 3, "1000.000"},
        {1e15, 12, 3, "************"}, {-7, 6, 0, "    -7"},  {0.5, 1, 0, "1"},     {1.0 / 3, 17, 15, "0.333333333333333"},
        // Halves and the largest double below one half, at the quick path's bound (2^50) and past it.
        {2.5, 3, 0, "  3"}, {-2.5, 3, 0, " -3"}, {0.49999999999999994, 3, 0, "  0"}, {-0.49999999999999994, 3, 0, "  0"},
        {1125899906842623.0, 17, 0, " 1125899906842623"}, {1125899906842624.5, 17, 0, " 1125899906842625"},
        {112589990684262.35, 18, 1, " 112589990684262.3"}, {-4503599627370495.5, 18, 0, " -4503599627370496"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dbfcdx::formatNumber(c.value, c.width, c.decimals), c.text) << c.value;
        EXPECT_EQ(byRule(c.value, c.width, c.decimals), c.text) << c.value;
    }
}

TEST(NumberText, AgreesWithTheRuleOnManyValues) {
    // A fixed seed, so that a failing value comes up again on the next run.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> decimalsOf(0, 6), exponentOf(-8, 17);
    for (int i = 0; i < 300000; ++i) {
        const int decimals = decimalsOf(rng);
        double value;
        switch (i % 3) {
            case 0:  // a number with at most `decimals` decimals, as fields hold
                // The cast to a signed type comes before the subtraction, which would otherwise
                // wrap around for the lower half.
                value = double(int64_t(rng() % 2000000000) - 1000000000) / std::pow(10.0, decimals);
                break;
            case 1:  // sums of such numbers, with their rounding noise
                value = double(int64_t(rng() % 100000)) / 1000 + double(int64_t(rng() % 100000)) / 1000;
                break;
            default:  // anything
                // The size ranges from about 1e-11, which rounds to zero, to nearly 1e20, whose 20
                // digits with a sign or decimals overflow the width and give asterisks.
                value = (double(rng() % 1000000) / 1000.0) * std::pow(10.0, exponentOf(rng)) * (rng() % 2 ? 1 : -1);
        }
        ASSERT_EQ(dbfcdx::formatNumber(value, 20, decimals), byRule(value, 20, decimals)) << value << " " << decimals;
    }
}

// Every width from one character to past the text's own room, so that the
// text and its blanks are moved in each way the writer has: the usual
// field values, the ones that just fit or just do not, signs and zeros.
TEST(NumberText, AgreesWithTheRuleAtEveryWidth) {
    std::mt19937_64 rng(3);
    for (int i = 0; i < 200000; ++i) {
        const int width = 1 + int(rng() % 40), decimals = int(rng() % 5);
        const int digits = 1 + int(rng() % 12);
        double value = double(int64_t(rng() % uint64_t(std::pow(10.0, digits)))) / std::pow(10.0, decimals);
        if (rng() % 3 == 0) value = -value;
        ASSERT_EQ(dbfcdx::formatNumber(value, width, decimals), byRule(value, width, decimals))
            << value << " " << width << " " << decimals;
    }
}

TEST(NumberText, ReadsBackWhatWasWritten) {
    for (double v : {0.0, 1.0, -1.5, 123456.789, -0.001, 99999999.999}) {
        const std::string text = dbfcdx::formatNumber(v, 12, 3);
        // Exact equality holds because these values need at most three decimals and fit in 12
        // characters; 99999999.999 just fills them.
        EXPECT_EQ(dbfcdx::fields::parseNumberText(text), v) << text;
    }
    struct Case {
        const char* text;
        double value;
    } odd[] = {{"   12", 12}, {"12   ", 12}, {"  -3.5", -3.5}, {" +4", 4}, {"", 0}, {"  .5", 0.5}, {" 1e3", 1000},
               {"abc", 0}, {" - 3", 0}, {"  inf", 0}, {"0000012.50", 12.5}, {"1.", 1}, {"12345678901234567890", 12345678901234567890.0}};
    // Text that is no number reads as 0, and so do "inf" and a sign separated from its digits.
    for (const Case& c : odd) EXPECT_EQ(dbfcdx::fields::parseNumberText(c.text), c.value) << c.text;
}

}  // namespace
