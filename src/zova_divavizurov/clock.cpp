/*
 * Converts the platform's local clock reading and a directory entry's parts into the engine's
 * dates and timestamps.
 */
#include "zova_divavizurov/clock.h"

namespace zova {

dbfcdx::Timestamp clockNow() {
    // One reading supplies both date and time, so a call near midnight cannot join one day's date
    // to another's time.
    const platform::LocalTime t = platform::localNow();
    return dbfcdx::makeTimestamp(dbfcdx::makeDate(t.year, t.month, t.day), t.hour, t.minute, t.second,
                                 t.millisecond);
}

dbfcdx::Date clockToday() {
    const platform::LocalTime t = platform::localNow();
    return dbfcdx::makeDate(t.year, t.month, t.day);
}

dbfcdx::Timestamp fileTimestamp(const platform::DirEntry& entry) {
    const dbfcdx::Date date = dbfcdx::makeDate(entry.year, entry.month, entry.day);
    if (date.empty()) return dbfcdx::Timestamp{};
    return dbfcdx::makeTimestamp(date, entry.hour, entry.minute, entry.second, 0);
}

}  // namespace zova
