// The local clock, to the millisecond.
#include <time.h>

#include "platform/platform.h"

namespace platform {

namespace {

// One conversion of a second to local fields, with the time zone it was
// made in (as the last tzset left it: its names and offsets).
struct LocalSecond {
    bool made = false;
    time_t seconds = 0;
    long zoneOffset = 0;
    int zoneDaylight = 0;
    const char* zoneNames[2] = {nullptr, nullptr};
    struct tm local {};

    bool holds(time_t s) const {
        return made && s == seconds && zoneOffset == ::timezone && zoneDaylight == ::daylight &&
               zoneNames[0] == ::tzname[0] && zoneNames[1] == ::tzname[1];
    }
};

}  // namespace

LocalTime localNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // A run asks many times a second (every appended row stamps its
    // table's header) and the local fields of a second stay the same in
    // one time zone: the last second's conversion is used again.
    thread_local LocalSecond last;
    const time_t seconds = now.tv_sec;
    if (!last.holds(seconds)) {
        ::localtime_r(&seconds, &last.local);  // sets the zone up on its first use
        last.made = true;
        last.seconds = seconds;
        last.zoneOffset = ::timezone;
        last.zoneDaylight = ::daylight;
        last.zoneNames[0] = ::tzname[0];
        last.zoneNames[1] = ::tzname[1];
    }
    const struct tm& local = last.local;
    LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
    t.millisecond = static_cast<int>(now.tv_nsec / 1000000);
    return t;
}

}  // namespace platform
