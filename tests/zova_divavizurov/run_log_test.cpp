// The elapsed time of a visit, as the run log computes and shows it.
#include <gtest/gtest.h>

#include <string>

#include "dbfcdx/value.h"
#include "zova_divavizurov/run_log.h"

namespace {

struct Case {
    double seconds;
    const char* units;
    const char* text;
};

TEST(ElapsedText, RendersDaysHoursMinutesSeconds) {
    const Case cases[] = {
        {0, "DHMS", "0s"},
        {59.9, "DHMS", "59s"},       // the fraction is cut, never rounded
        {125, "DHMS", "2m5s"},
        {3600, "DHMS", "1h0s"},      // seconds always shown when S is asked for
        {90061, "DHMS", "1dd1h1m1s"},
        {86400, "DHMS", "1dd0s"},
        {86399.999, "DHMS", "23h59m59s"},
        {1000.0 * 86400, "DHMS", "***dd0s"},  // days wider than 3 characters
        {125, "DHM", "2m"},          // no seconds part without S ...
        {30, "DHM", "0s"},           // ... unless nothing else would show
        {3725, "DS", "**s"},         // seconds past 99 do not fit their two places
    };
    for (const Case& c : cases)
        EXPECT_EQ(zova::elapsedText(c.seconds, c.units), c.text) << c.seconds << " " << c.units;
}

TEST(ElapsedText, DefaultUnitsAreAll) { EXPECT_EQ(zova::elapsedText(3661), "1h1m1s"); }

TEST(ElapsedSeconds, CountsTheDaysBetweenAndKeepsWholeSecondsWhole) {
    const auto at = [](int day, int hour, int minute, int second, int ms) {
        return dbfcdx::makeTimestamp(dbfcdx::makeDate(2024, 3, day), hour, minute, second, ms);
    };
    struct Span {
        const char* what;
        dbfcdx::Timestamp from, to;
        double seconds;
        const char* text;
    };
    const Span spans[] = {
        {"within a day", at(5, 14, 5, 12, 250), at(5, 14, 6, 17, 0), 64.75, "1m4s"},
        {"a visit over midnight", at(5, 23, 59, 30, 0), at(6, 0, 1, 5, 500), 95.5, "1m35s"},
        {"ended past midnight one second later", at(5, 23, 59, 59, 999), at(6, 0, 0, 0, 999), 1, "1s"},
        {"over two midnights", at(5, 23, 0, 0, 0), at(7, 1, 0, 0, 0), 93600, "1dd2h0s"},
        {"a second exactly, from a fraction", at(5, 10, 0, 0, 100), at(5, 10, 0, 1, 100), 1, "1s"},
    };
    for (const Span& s : spans) {
        EXPECT_EQ(zova::elapsedSeconds(s.to, s.from), s.seconds) << s.what;
        EXPECT_EQ(zova::elapsedText(zova::elapsedSeconds(s.to, s.from)), s.text) << s.what;
    }
}

}  // namespace
