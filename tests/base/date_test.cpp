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
