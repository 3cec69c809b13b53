// Date texts of expressions: CTOD, DTOC and date literals.
#pragma once

#include <string_view>

#include "dbfcdx/value.h"

namespace dbfcdx::expr {

// Reads "MM/DD/YY" or "MM/DD/YYYY" (the American form, the xBase default):
// month, day and year are the first three runs of digits, separated by any
// other characters; a year below 100 means 1900 plus it. A blank text gives
// the empty date with ok true; a text without three runs of digits or an
// impossible date gives the empty date with ok false.
Date dateFromAmerican(std::string_view text, bool& ok);

// The same with the year first: "YYYY-MM-DD", "YYYY/MM/DD".
Date dateFromYearFirst(std::string_view text, bool& ok);

// "MM/DD/YY", or "  /  /  " for the empty date. out holds 8 bytes.
void dtocInto(Date d, char out[8]);

}  // namespace dbfcdx::expr
