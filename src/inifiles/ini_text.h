// Text rules of INI files: blank text, case-insensitive comparison, trimming,
// number text, and the parsing of one line.
#pragma once

#include <string>
#include <string_view>

namespace inifiles::ini {

// Zero length, or only spaces, tabs, CR and LF.
bool isBlank(std::string_view text);
// Same bytes at the start after folding letter case (base/ascii.h).
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
// Leading spaces and tabs and trailing spaces removed (a trailing tab stays).
std::string_view trimKeyOrValue(std::string_view text);

// Plain decimal text of a number (see TIniFile::WriteNumber).
std::string numberText(double value);
// Leading spaces and tabs, an optional sign, digits with at most one "."; 0
// when the text does not start with a number.
double parseNumber(std::string_view text);

}  // namespace inifiles::ini
