// Number text as xBase writes it: into N fields and by STR().
#pragma once

#include <string>

namespace dbfcdx {

// Writes value right-aligned in `width` characters with `decimals` digits after
// the point, rounding half away from zero on the number's shortest decimal
// form (2.675 -> "2.68"; -0.0004 with 3 decimals -> "0.000", no sign).
// Returns false, with `width` asterisks in out, when it does not fit.
// `out` must hold `width` bytes; nothing is allocated.
bool formatNumber(double value, int width, int decimals, char* out);

// The same as a string.
std::string formatNumber(double value, int width, int decimals);

}  // namespace dbfcdx
