// The one letter-case fold: exactly the 26 ASCII letters change, every other
// byte stays, whatever the C locale.
#include <gtest/gtest.h>

#include <string>

#include "base/ascii.h"

namespace {

// Checks the case fold against two parallel alphabets, where a letter's position in one gives its
// partner in the other. The first test covers single bytes and whole strings, the second the
// comparison that ignores case.
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kUpper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

TEST(Ascii, EveryByteFoldsToItsOwnCaseOrStays) {
    // The counter is an int because a char could not reach 256, and the loop would not end.
    for (int b = 0; b < 256; ++b) {
        const char c = char(b);
        const size_t lower = kLower.find(c), upper = kUpper.find(c);
        const char wantUpper = lower != std::string_view::npos ? kUpper[lower] : c;
        const char wantLower = upper != std::string_view::npos ? kLower[upper] : c;
        EXPECT_EQ(base::upperAscii(c), wantUpper) << "byte " << b;
        EXPECT_EQ(base::lowerAscii(c), wantLower) << "byte " << b;
        EXPECT_EQ(base::isAsciiLetter(c), lower != std::string_view::npos || upper != std::string_view::npos)
            << "byte " << b;
    }
    // 0xE7 and 0xC7 differ by 0x20, just as ASCII letter pairs do, so a fold that merely flips
    // that bit would fail here.
    EXPECT_EQ(base::upperAscii(std::string(kLower) + "_9\xE7"), std::string(kUpper) + "_9\xE7");
    EXPECT_EQ(base::lowerAscii(std::string(kUpper) + "[\xC7"), std::string(kLower) + "[\xC7");
}

TEST(Ascii, EqualIgnoringCaseFoldsLettersOnly) {
    EXPECT_TRUE(base::equalIgnoringCase(kLower, kUpper));
    EXPECT_TRUE(base::equalIgnoringCase("Se_Prdlj", "SE_PRDLJ"));
    EXPECT_TRUE(base::equalIgnoringCase("", ""));
    EXPECT_FALSE(base::equalIgnoringCase("abc", "abcd"));
    EXPECT_FALSE(base::equalIgnoringCase("a[", "A{"));      // '[' and '{' are not letters
    EXPECT_FALSE(base::equalIgnoringCase("\xE7", "\xC7"));  // nor are the code page's letters
}

}  // namespace
