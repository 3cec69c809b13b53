// The local clock, to the millisecond.
#include <time.h>

#include "platform/platform.h"

namespace platform {

LocalTime localNow() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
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
