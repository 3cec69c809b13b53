// Calendar dates and timestamps: the values every layer above the platform
// shares (table fields, settings files, the program's clock).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace base {

// A calendar date as its Julian day number; 0 is the empty date.
// 2000-01-01 is day 2451545.
struct Date {
    int32_t jd = 0;
    bool empty() const { return jd == 0; }
    friend bool operator==(Date a, Date b) { return a.jd == b.jd; }
    friend auto operator<=>(Date a, Date b) { return a.jd <=> b.jd; }
};

// A date with a time of day to the millisecond; both 0 is the empty timestamp.
struct Timestamp {
    int32_t jd = 0;
    int32_t ms = 0;  // milliseconds since midnight
    bool empty() const { return jd == 0 && ms == 0; }
    friend bool operator==(Timestamp a, Timestamp b) { return a.jd == b.jd && a.ms == b.ms; }
};

// A calendar date from 0001-01-01 to 9999-12-31 (proleptic Gregorian).
bool isRealDate(int year, int month, int day);
// Date from year, month, day; the empty date when the date is impossible.
Date makeDate(int year, int month, int day);
// Year, month, day of a non-empty date (all 0 for the empty date).
void splitDate(Date d, int& year, int& month, int& day);
// "YYYYMMDD", or 8 blanks for the empty date.
std::string dtos(Date d);
void dtosInto(Date d, char out[8]);
// Date from "YYYYMMDD" (as stored in D fields); the empty date when not a valid date.
Date parseDtos(std::string_view text);
Timestamp makeTimestamp(Date d, int hour, int minute, int second, int millisecond);
// Days between two timestamps, with the fraction of a day (a - b).
double timestampDiffDays(Timestamp a, Timestamp b);

}  // namespace base
