// The byte ranges of the driver's default locking scheme for CDX tables,
// which the chain's other programs use on the same files. Every lock the
// engine takes on a table or index file is at one of these offsets.
#pragma once

#include <cstdint>

namespace dbfcdx::locks {

// ---- The table file ----
// Column 1: the table's production index file is not open.
constexpr uint64_t kLockBase = 0x40000000;                // append lock; records from base + header length
constexpr uint64_t kFileLockOffset = 0x40000001;
constexpr uint64_t kFileLockLength = 0x3FFFFFFD;
// Column 2: the production index file is open. This byte is the table's
// append lock (record n at kCdxLockOffset - n), and the same byte of the
// index file is its lock: shared while reading, exclusive while writing.
constexpr uint64_t kCdxLockOffset = 0x7FFFFFFE;
constexpr uint64_t kCdxFileLockOffset = 0x77FFFFFF;
constexpr uint64_t kCdxFileLockLength = 0x07FFFFFF;

// Not a table lock: the run guard (RunGuard in engine.h), one byte far beyond
// every range above, so it never meets another program's table locks.
constexpr uint64_t kRunGuardOffset = 0x7FFFFFFE00000000ULL;

}  // namespace dbfcdx::locks
