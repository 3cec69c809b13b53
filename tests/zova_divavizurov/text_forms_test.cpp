// Text forms of counts, dates and timestamps.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "dbfcdx/value.h"
#include "zova_divavizurov/text_forms.h"

namespace {

using dbfcdx::makeDate;
using dbfcdx::makeTimestamp;

// countText has a fixed width of 11 characters, separators and sign included. 999999999 fills it
// exactly as 999.999.999, while 1000000000 would need 13 and turns into asterisks. With a minus
// sign the limit is reached sooner, at -99999999.
TEST(TextForms, Integers) {
    struct Case { int64_t n; const char* plain; const char* count; };
    const Case cases[] = {
        {0, "0", "          0"},
        {7, "7", "          7"},
        {999, "999", "        999"},
        {1000, "1000", "      1.000"},
        {1234567, "1234567", "  1.234.567"},
        {999999999, "999999999", "999.999.999"},
        {1000000000, "1000000000", "***********"},
        {-5, "-5", "         -5"},
        {-1234, "-1234", "     -1.234"},
        {-99999999, "-99999999", "-99.999.999"},
        {-100000000, "-100000000", "***********"},
        {INT64_MIN, "-9223372036854775808", "***********"},
    };
    // INT64_MIN is among the cases because its positive counterpart does not fit in int64_t, so
    // negating it to get the digits would overflow.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        EXPECT_EQ(zova::plainInt(c.n), c.plain);
        EXPECT_EQ(zova::countText(c.n), c.count);
    }
}

TEST(TextForms, DatesAndTimestamps) {
    EXPECT_EQ(zova::dateText(makeDate(2024, 3, 5)), "2024/03/05");
    // A year below 1000 is padded to four digits, which keeps the text at ten characters.
    EXPECT_EQ(zova::dateText(makeDate(987, 12, 31)), "0987/12/31");
    // The empty date keeps its separators and the same width, with blanks for the digits.
    EXPECT_EQ(zova::dateText(dbfcdx::Date{}), "    /  /  ");

    // The milliseconds are cut: 12.999 seconds still show as 12.
    EXPECT_EQ(zova::timestampText(makeTimestamp(makeDate(2024, 3, 5), 14, 5, 12, 999)), "2024-03-05 14:05:12");
    EXPECT_EQ(zova::timestampText(makeTimestamp(makeDate(2024, 12, 31), 23, 59, 59, 0)), "2024-12-31 23:59:59");
    EXPECT_EQ(zova::timestampText(makeTimestamp(makeDate(2024, 1, 1), 0, 0, 0, 0)), "2024-01-01 00:00:00");
    // An empty timestamp has a blank date part but still shows a time of zero.
    EXPECT_EQ(zova::timestampText(dbfcdx::Timestamp{}), "    -  -   00:00:00");
}

// The first three runs of digits are read as year, month and day, whatever stands before or
// between them. Fewer than three runs, or a day that does not exist, give the empty date rather
// than an error.
TEST(TextForms, DateFromYmdText) {
    struct Case { const char* text; int y, m, d; };  // y 0: the empty date
    const Case cases[] = {
        {"2024/03/05", 2024, 3, 5},
        {"2024-3-5", 2024, 3, 5},
        {"  2024.03.05 14:05:12", 2024, 3, 5},  // later runs ignored
        {"x2024y03z05", 2024, 3, 5},
        {"99/12/31", 1999, 12, 31},              // a year below 100 is 1900 plus it
        {"0/1/1", 1900, 1, 1},
        {"2024/02/29", 2024, 2, 29},
        {"2023/02/29", 0, 0, 0},                 // impossible
        {"2024/13/01", 0, 0, 0},
        {"2024/00/10", 0, 0, 0},
        {"2024/03", 0, 0, 0},                    // only two runs
        {"", 0, 0, 0},
        {"    /  /  ", 0, 0, 0},
        {"99999999999999999999/01/01", 0, 0, 0}, // no overflow into a date
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Year 0 in a case stands for the empty date, so "0/1/1" has to list its result as 1900.
        const dbfcdx::Date expected = c.y == 0 ? dbfcdx::Date{} : makeDate(c.y, c.m, c.d);
        EXPECT_EQ(zova::dateFromYmdText(c.text), expected);
    }
}

// Blanks go from both ends but stay inside the text, and tabs are kept.
TEST(TextForms, Trim) {
    EXPECT_EQ(zova::trim("  c:\\loja01\\  "), "c:\\loja01\\");
    EXPECT_EQ(zova::trim("a b"), "a b");
    EXPECT_EQ(zova::trim("     "), "");
    EXPECT_EQ(zova::trim(""), "");
    EXPECT_EQ(zova::trim("\tx\t"), "\tx\t");  // only blanks are blanks
}

}  // namespace
