#include "zova_divavizurov/clock.h"

#include <string_view>

namespace zova {

namespace {

int twoDigits(std::string_view s, size_t at) {
    if (s.size() < at + 2) return 0;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

}  // namespace

dbfcdx::Timestamp clockNow() {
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
    return dbfcdx::makeTimestamp(date, twoDigits(entry.time, 0), twoDigits(entry.time, 3), twoDigits(entry.time, 6),
                                 0);
}

}  // namespace zova
