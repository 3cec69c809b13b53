// The run-wide values: written by the run driver and by change detection,
// read by the jobs and the run log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"
#include "platform/platform.h"

namespace zova {

// The program's one table engine.
dbfcdx::Engine& tables();

struct Store {
    int number = 0;
    std::string directory;  // trimmed, ends with a path separator
};

struct RunContext {
    dbfcdx::Timestamp runStart;     // local date and time at the very start of the run
    std::string centralDirectory;   // from the settings file, default "c:\marzel\"
    std::vector<Store> stores;      // from the registry, in record order
    int storeNumber = 0;            // the store being visited
    // Set by change detection for the table just examined:
    dbfcdx::Date tableDate;         // date of the table file's last write
    std::string tableTime;          // its "HH:MM:SS"
    platform::DirEntry dirEntry;    // its directory entry
    int64_t logRecNo = 0;           // the run-log record of the visit
    // The table timestamp: tableDate combined with tableTime.
    dbfcdx::Timestamp tableTimestamp() const;
};

RunContext& run();

// Today's date at start-up: the reference date for the age of sales and the
// date in timestamped messages.
extern dbfcdx::Date S_DATUAL;

}  // namespace zova
