// The run-wide values: set by the run driver, read by change detection, the
// jobs and the run log, and passed to them explicitly.
#pragma once

#include <string>

#include "dbfcdx/value.h"

namespace zova {

// The head office is store 1; its tables live in the central directory.
constexpr int kHeadOfficeStore = 1;

struct Store {
    int number = 0;
    std::string directory;  // trimmed, ends with a path separator
};

struct RunContext {
    dbfcdx::Timestamp runStart;     // local date and time at the very start of the run
    // Today's date at start-up: the reference date for the age of sales and
    // the date in timestamped messages.
    dbfcdx::Date S_DATUAL;
    std::string centralDirectory;   // from the settings file, default "c:\marzel\"
    int storeNumber = 0;            // the store being visited
};

}  // namespace zova
