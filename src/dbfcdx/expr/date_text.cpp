/*
 * Converts between date texts and Date values. Both readers take the same path: a blank text
 * returns early with ok true, otherwise three digit runs are collected and build has makeDate
 * judge them; they differ only in which run is the year. Separators are skipped, not checked.
 */
#include "dbfcdx/expr/date_text.h"

namespace dbfcdx::expr {

namespace {

// Largest value a run of digits is read up to; longer runs are impossible dates anyway.
constexpr int kDigitRunCap = 100000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first three runs of digits; false when there are fewer.
bool threeNumbers(std::string_view text, int out[3]) {
    size_t i = 0;
    for (int n = 0; n < 3; ++n) {
        while (i < text.size() && !isDigit(text[i])) ++i;
        if (i >= text.size()) return false;
        int v = 0;
        while (i < text.size() && isDigit(text[i])) {
            // The cap is tested before multiplying, so v stays below 1000000 and cannot overflow:
            // "1234567" stops at 123456, while i still passes the remaining digits.
            if (v < kDigitRunCap) v = v * 10 + (text[i] - '0');
            ++i;
        }
        out[n] = v;
    }
    return true;
}

bool isBlankText(std::string_view text) {
    for (char c : text)
        if (c != ' ' && c != '\t') return false;
    return true;
}

Date build(int year, int month, int day, bool& ok) {
    // Only the value counts, not the digits written: both "24" and "0024" become 1924.
    if (year < 100) year += 1900;
    Date d = makeDate(year, month, day);
    ok = !d.empty();
    return d;
}

}  // namespace

Date dateFromAmerican(std::string_view text, bool& ok) {
    ok = true;
    if (isBlankText(text)) return Date{};
    int v[3];
    if (!threeNumbers(text, v)) { ok = false; return Date{}; }
    return build(v[2], v[0], v[1], ok);
}

Date dateFromYearFirst(std::string_view text, bool& ok) {
    ok = true;
    if (isBlankText(text)) return Date{};
    int v[3];
    if (!threeNumbers(text, v)) { ok = false; return Date{}; }
    return build(v[0], v[1], v[2], ok);
}

void dtocInto(Date d, char out[8]) {
    int y, m, dd;
    splitDate(d, y, m, dd);
    if (d.empty() || y < 1 || y > 9999) {
        const char blank[8] = {' ', ' ', '/', ' ', ' ', '/', ' ', ' '};
        for (int i = 0; i < 8; ++i) out[i] = blank[i];
        return;
    }
    // The century is dropped: 2005 is written as "05", which dateFromAmerican would read back as
    // 1905.
    int yy = y % 100;
    out[0] = char('0' + m / 10); out[1] = char('0' + m % 10); out[2] = '/';
    out[3] = char('0' + dd / 10); out[4] = char('0' + dd % 10); out[5] = '/';
    out[6] = char('0' + yy / 10); out[7] = char('0' + yy % 10);
}

}  // namespace dbfcdx::expr
