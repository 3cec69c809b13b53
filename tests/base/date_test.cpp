// "YYYYMMDD" texts read as dates: the word-at-a-time reading gives what the
// plain reading (eight digit checks, then the calendar) gives, for every day
// of the calendar and for texts near that shape.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/date.h"

namespace {

base::Date plainParse(std::string_view text) {
    if (text.size() < 8) return base::Date{};
    int v[8];
    for (int i = 0; i < 8; ++i) {
        const char c = text[size_t(i)];
        if (c < '0' || c > '9') return base::Date{};
        v[i] = c - '0';
    }
    return base::makeDate(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5], v[6] * 10 + v[7]);
}

void expectSame(std::string_view text) {
    ASSERT_EQ(base::parseDtos(text).jd, plainParse(text).jd) << "[" << std::string(text) << "]";
}

}  // namespace

TEST(DtosText, EveryDayReadsBackAndImpossibleDatesAreEmpty) {
    const int32_t first = base::makeDate(1, 1, 1).jd, last = base::makeDate(9999, 12, 31).jd;
    for (int32_t jd = first; jd <= last; ++jd) {
        const std::string text = base::dtos(base::Date{jd});
        ASSERT_EQ(base::parseDtos(text).jd, jd) << text;
    }
    for (const char* text : {"00000000", "00010101", "99991231", "20240229", "20230229", "19000229", "20000229",
                             "20241301", "20240001", "20240100", "20240132", "20240431", "2024030", "", "        ",
                             "2024-3-5", "20240305 trailing", "2024030:", "2024030/", "/0240305", ":9999999"})
        expectSame(text);
    expectSame(std::string("2024\0" "305", 8));
}

// The calendar's day numbers as the textbook formula gives them, for every
// year, month and day in range and around it.
TEST(Dates, DayNumbersAreTheFormulasAndImpossibleDatesEmpty) {
    const auto formula = [](int year, int month, int day) {
        if (!base::isRealDate(year, month, day)) return 0;
        const int a = (14 - month) / 12, y = year + 4800 - a, m = month + 12 * a - 3;
        return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    };
    for (int year : {-400, -1, 0, 10000, 10400, 2147483647})
        for (int month = -1; month <= 14; ++month) EXPECT_EQ(base::makeDate(year, month, 1).jd, 0) << year;
    for (int year = 1; year <= 9999; ++year)
        for (int month = -1; month <= 14; ++month)
            for (int day = -1; day <= 33; ++day)
                ASSERT_EQ(base::makeDate(year, month, day).jd, formula(year, month, day)) << year << "-" << month << "-" << day;
    EXPECT_EQ(base::makeDate(2024, 3, 5).jd, 2460375);
    EXPECT_EQ(base::makeDate(1, 1, 1).jd, 1721426);
}

// Random texts of the shape and near it: digits, the bytes just below and
// above them, blanks, NULs, and bytes whose low half is a digit's.
TEST(DtosText, TextsNearTheShapeReadAsThePlainReadingReadsThem) {
    const unsigned char near[] = {'/', ':', ' ', '\0', 0xB0, 0xB9, 0x70, 0x39 + 0x40, 0x10, 0xF5, 'a'};
    std::mt19937 rng(3);
    std::string text(8, '0');
    for (int i = 0; i < 2000000; ++i) {
        for (char& c : text) c = rng() % 8 ? char('0' + rng() % 10) : char(near[rng() % sizeof near]);
        // Mostly plausible years, months and days, so that valid dates are common.
        if (rng() % 2) {
            text[4] = char('0' + rng() % 2);
            text[6] = char('0' + rng() % 4);
        }
        expectSame(text);
        if (::testing::Test::HasFailure()) break;
    }
}
