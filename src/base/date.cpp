#include "base/date.h"

#include "base/digit_pairs.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace base {

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m indexes the table, so it must be 1..12; isRealDate tests the month before it calls this.
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

constexpr int32_t kFirstDay = 1721426;  // 0001-01-01
constexpr int32_t kLastDay = 5373484;   // 9999-12-31

}  // namespace

bool isRealDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

namespace {

// Julian day number of a proleptic Gregorian date, counting years from
// March (January and February end the year before, the leap day last). Every
// D field read of a walk comes here (inlined in parseDtos): the days before
// each month come from a table, and the leap rule is asked only for a 29th
// of February.
[[gnu::always_inline]] inline Date dayNumber(int year, int month, int day) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static constexpr int kDaysBeforeInYearFromMarch[12] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return Date{};
    if (day > kDays[month - 1] && !(month == 2 && day == 29 && isLeap(year))) return Date{};
    const int y = year + 4800 - (month <= 2 ? 1 : 0);
    return Date{day + kDaysBeforeInYearFromMarch[month - 1] + 365 * y + y / 4 - y / 100 + y / 400 - 32045};
}

}  // namespace

Date makeDate(int year, int month, int day) { return dayNumber(year, month, day); }

void splitDate(Date d, int& year, int& month, int& day) {
    // Days outside 0001-01-01 .. 9999-12-31 (damaged or foreign fields) read
    // as the empty date; the arithmetic below stays in range for these.
    if (d.jd < kFirstDay || d.jd > kLastDay) { year = month = day = 0; return; }
    // Undoes makeDate: b is the century, e the year in it, f the day counted from March 1, g the
    // month from March. Day 2451545 gives b = 67, e = 99, f = 306, g = 10.
    int a = d.jd + 32044;
    int b = (4 * a + 3) / 146097;
    int c = a - 146097 * b / 4;
    int e = (4 * c + 3) / 1461;
    int f = c - 1461 * e / 4;
    int g = (5 * f + 2) / 153;
    day = f - (153 * g + 2) / 5 + 1;
    month = g + 3 - 12 * (g / 10);
    year = 100 * b + e - 4800 + g / 10;
}

void dtosInto(Date d, char out[8]) {
    int y, m, dd;
    splitDate(d, y, m, dd);
    if (y == 0) {
        for (int i = 0; i < 8; ++i) out[i] = ' ';
        return;
    }
    // Two digits at a time (every part is below 100 after the split).
    const int century = y / 100 % 100, year = y % 100;
    putDigitPair(out, unsigned(century));
    putDigitPair(out + 2, unsigned(year));
    putDigitPair(out + 4, unsigned(m));
    putDigitPair(out + 6, unsigned(dd));
}

std::string dtos(Date d) {
    char buf[8];
    dtosInto(d, buf);
    return std::string(buf, 8);
}

// The eight characters are looked at as one word (the first in its lowest
// byte): a D field is read for every record of some walks, and eight
// compares and branches cost more than the rest of the conversion.
Date parseDtos(std::string_view text) {
    if (text.size() < 8) return Date{};
    uint64_t w;
    std::memcpy(&w, text.data(), 8);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    // Every byte '0' to '9': its high half 3, and still 3 after adding 6
    // (once every byte is 0x30 to 0x3F, adding 6 carries into no other).
    constexpr uint64_t kHigh = 0xF0F0F0F0F0F0F0F0u, kThrees = 0x3030303030303030u, kSixes = 0x0606060606060606u;
    if ((w & kHigh) != kThrees || ((w + kSixes) & kHigh) != kThrees) return Date{};
    // Digit values, then pairs of digits: the low byte of each 16-bit lane
    // is ten times its first digit plus its second.
    uint64_t d = w - kThrees;
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
    const int century = int(d & 0xFF), yearInCentury = int((d >> 16) & 0xFF);
    const int month = int((d >> 32) & 0xFF), day = int((d >> 48) & 0xFF);
    return dayNumber(century * 100 + yearInCentury, month, day);
}

Timestamp makeTimestamp(Date d, int hour, int minute, int second, int millisecond) {
    return Timestamp{d.jd, ((hour * 60 + minute) * 60 + second) * 1000 + millisecond};
}

double timestampDiffDays(Timestamp a, Timestamp b) {
    // The millisecond part may be negative: 18:00 to 06:00 the next day is 1 - 0.5 = 0.5.
    return double(a.jd - b.jd) + double(a.ms - b.ms) / 86400000.0;
}

}  // namespace base
