// Elapsed-time text of the run log.
#include <gtest/gtest.h>

#include <string>

#include "zova_divavizurov/run_log.h"

namespace {

struct Case {
    double seconds;
    const char* units;
    const char* text;
};

TEST(HHMMSS, RendersDaysHoursMinutesSeconds) {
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
        EXPECT_EQ(zova::HHMMSS(c.seconds, c.units), c.text) << c.seconds << " " << c.units;
}

TEST(HHMMSS, DefaultUnitsAreAll) { EXPECT_EQ(zova::HHMMSS(3661), "1h1m1s"); }

}  // namespace
