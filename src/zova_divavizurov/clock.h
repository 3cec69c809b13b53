// Local times as the run's dates and timestamps: the clock now, and a file's
// time of last write.
#pragma once

#include "dbfcdx/value.h"
#include "platform/platform.h"

namespace zova {

// Local date and time now, to the millisecond.
dbfcdx::Timestamp clockNow();
// Local date now.
dbfcdx::Date clockToday();
// The date and time of last write of a directory entry (to the second); the
// empty timestamp when its date is impossible.
dbfcdx::Timestamp fileTimestamp(const platform::DirEntry& entry);

}  // namespace zova
