// Text forms shared by the report, the run log and the signature files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbfcdx/value.h"

namespace zova {

// The line break of every text the program writes: report, logs, signature files.
constexpr std::string_view kLineBreak = "\r\n";

// Digits, "-" first when negative, no blanks.
std::string plainInt(int64_t n);
// Integer with "." between groups of three, right-aligned in 11; eleven
// asterisks above 999.999.999.
std::string countText(int64_t n);
// "YYYY/MM/DD"; the empty date gives "    /  /  ".
std::string dateText(dbfcdx::Date d);
// "HH:MM:SS".
std::string timeText(int hour, int minute, int second);
// "YYYY-MM-DD HH:MM:SS"; the empty timestamp gives "    -  -   00:00:00".
std::string timestampText(dbfcdx::Timestamp t);
// Date from text whose first three runs of digits are year, month, day (a
// year below 100 means 1900 plus it); the empty date when impossible.
dbfcdx::Date dateFromYmdText(std::string_view text);
// dBASE "=" with exact matching off: the text begins with the prefix.
// Inline: the per-record tests of one-character fields against a letter
// come down to a byte compare.
inline bool beginsWith(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
// Leading and trailing blanks removed.
std::string trim(std::string_view s);

}  // namespace zova
