// Text forms of integers, dates and timestamps shared by the report, the run
// log and the signature files.
#include "zova_divavizurov/text_forms.h"

#include <cstdio>

namespace zova {

namespace {

// Sign and separators count towards this width: 999.999.999 just fits, and so does -99.999.999,
// but -100.000.000 needs twelve places and becomes asterisks.
constexpr int kCountWidth = 11;
constexpr int kMsPerSecond = 1000;

}  // namespace

std::string plainInt(int64_t n) { return std::to_string(n); }

std::string countText(int64_t n) {
    // Magnitude as unsigned, so the most negative number has one too.
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    std::string reversed;
    int digits = 0;
    // Builds the text from the last digit backwards, so -1234567 gives "765.432.1-", turned round
    // and padded at the end. The body runs once even for zero, which gives "0".
    do {
        // Tested before a digit is added, so a separator never ends up in front of the first
        // group.
        if (digits > 0 && digits % 3 == 0) reversed += '.';
        reversed += static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
        ++digits;
    } while (magnitude != 0);
    if (n < 0) reversed += '-';
    if (reversed.size() > kCountWidth) return std::string(kCountWidth, '*');
    return std::string(kCountWidth - reversed.size(), ' ') + std::string(reversed.rbegin(), reversed.rend());
}

std::string dateText(dbfcdx::Date d) {
    if (d.empty()) return "    /  /  ";
    int y = 0, m = 0, day = 0;
    dbfcdx::splitDate(d, y, m, day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d", y, m, day);
    return text;
}

std::string timeText(int hour, int minute, int second) {
    char text[32];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", hour, minute, second);
    return text;
}

std::string timestampText(dbfcdx::Timestamp t) {
    char date[32] = "    -  -  ";
    // Only the date part depends on jd; the time is written from ms either way.
    if (t.jd != 0) {
        int y = 0, m = 0, day = 0;
        dbfcdx::splitDate(dbfcdx::Date{t.jd}, y, m, day);
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, day);
    }
    const int seconds = t.ms / kMsPerSecond;  // never a fraction of a second
    return std::string(date) + " " + timeText(seconds / 3600, seconds / 60 % 60, seconds % 60);
}

dbfcdx::Date dateFromYmdText(std::string_view text) {
    constexpr size_t kMaxDigits = 9;  // longer runs are no date, and must not overflow
    int parts[3] = {0, 0, 0};
    int found = 0;
    size_t i = 0;
    while (found < 3 && i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        const size_t start = i;
        int value = 0;
        // Digits past the ninth are not added to the value but still move i, so the whole run is
        // measured and then refused.
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            if (i - start < kMaxDigits) value = value * 10 + (text[i] - '0');
        if (i - start > kMaxDigits) return dbfcdx::Date{};
        parts[found++] = value;
    }
    // An unseparated "20240305" is a single run and gives the empty date.
    if (found < 3) return dbfcdx::Date{};
    // "24/3/5" is therefore 1924, not 2024.
    const int year = parts[0] < 100 ? 1900 + parts[0] : parts[0];
    return dbfcdx::makeDate(year, parts[1], parts[2]);
}

std::string trim(std::string_view s) {
    const size_t first = s.find_first_not_of(' ');
    // Without this return an all-blank text would make substr throw.
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(' ');
    return std::string(s.substr(first, last - first + 1));
}

}  // namespace zova
