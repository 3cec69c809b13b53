#include "base/date.h"

#include <cstring>

namespace base {

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : kDays[m - 1];
}

constexpr int32_t kFirstDay = 1721426;  // 0001-01-01
constexpr int32_t kLastDay = 5373484;   // 9999-12-31

}  // namespace

bool isRealDate(int year, int month, int day) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

Date makeDate(int year, int month, int day) {
    if (!isRealDate(year, month, day)) return Date{};
    // Julian day number of a proleptic Gregorian date.
    int a = (14 - month) / 12;
    int y = year + 4800 - a;
    int m = month + 12 * a - 3;
    int32_t jd = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    return Date{jd};
}

void splitDate(Date d, int& year, int& month, int& day) {
    // Days outside 0001-01-01 .. 9999-12-31 (damaged or foreign fields) read
    // as the empty date; the arithmetic below stays in range for these.
    if (d.jd < kFirstDay || d.jd > kLastDay) { year = month = day = 0; return; }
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
    static constexpr char kPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    const int century = y / 100 % 100, year = y % 100;
    std::memcpy(out, kPairs + 2 * century, 2);
    std::memcpy(out + 2, kPairs + 2 * year, 2);
    std::memcpy(out + 4, kPairs + 2 * m, 2);
    std::memcpy(out + 6, kPairs + 2 * dd, 2);
}

std::string dtos(Date d) {
    char buf[8];
    dtosInto(d, buf);
    return std::string(buf, 8);
}

Date parseDtos(std::string_view text) {
    if (text.size() < 8) return Date{};
    int v[8];
    for (int i = 0; i < 8; ++i) {
        char c = text[i];
        if (c < '0' || c > '9') return Date{};
        v[i] = c - '0';
    }
    return makeDate(v[0] * 1000 + v[1] * 100 + v[2] * 10 + v[3], v[4] * 10 + v[5], v[6] * 10 + v[7]);
}

Timestamp makeTimestamp(Date d, int hour, int minute, int second, int millisecond) {
    return Timestamp{d.jd, ((hour * 60 + minute) * 60 + second) * 1000 + millisecond};
}

double timestampDiffDays(Timestamp a, Timestamp b) {
    return double(a.jd - b.jd) + double(a.ms - b.ms) / 86400000.0;
}

}  // namespace base
