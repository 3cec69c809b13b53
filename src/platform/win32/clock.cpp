// The local clock, to the millisecond.
#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

// One GetLocalTime call fills all the fields, so date and time belong to the same instant even at
// midnight; month counts from 1.
LocalTime localNow() {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    LocalTime t;
    t.year = now.wYear;
    t.month = now.wMonth;
    t.day = now.wDay;
    t.hour = now.wHour;
    t.minute = now.wMinute;
    t.second = now.wSecond;
    t.millisecond = now.wMilliseconds;
    return t;
}

}  // namespace platform
