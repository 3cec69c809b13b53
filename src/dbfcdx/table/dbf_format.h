// The DBF table file: header, field descriptors, records and the lock offsets
// of the driver's default locking scheme for CDX tables.
//
//   0              table header, 32 bytes (offsets below)
//   32             field descriptors, 32 bytes each
//   32 + 32*n      0x0D terminator
//   header length  record 1, record 2, ... (record length bytes each;
//                  byte 0 is the deletion flag, ' ' or '*')
//   end            0x1A end-of-file marker
//
// Header length and record length are always taken from the header: writers
// differ in what they put between the terminator and record 1.
#pragma once

#include <cstdint>

namespace dbfcdx::dbf {

// ---- Table header ----
constexpr int kHeaderSize = 32;
constexpr int kVersionOffset = 0;
constexpr int kUpdateDateOffset = 1;     // 3 bytes: year - 1900, month, day
constexpr int kRecordCountOffset = 4;    // 4 bytes LE
constexpr int kHeaderLengthOffset = 8;   // 2 bytes LE
constexpr int kRecordLengthOffset = 10;  // 2 bytes LE
constexpr int kTableFlagsOffset = 28;
constexpr uint8_t kVersionNoMemo = 0x03;
constexpr uint8_t kFlagStructuralIndex = 0x01;

// ---- Field descriptors ----
constexpr int kDescriptorSize = 32;
constexpr int kDescNameOffset = 0;       // 11 bytes, zero padded
constexpr int kDescNameSize = 11;
constexpr int kMaxFieldName = 10;
constexpr int kDescTypeOffset = 11;
constexpr int kDescPositionOffset = 12;  // 4 bytes LE, position inside the record
constexpr int kDescLengthOffset = 16;
constexpr int kDescDecimalsOffset = 17;
constexpr int kDescFlagsOffset = 18;
constexpr uint8_t kFieldFlagBinary = 0x04;  // written for I and @ fields

constexpr uint8_t kHeaderTerminator = 0x0D;
constexpr uint8_t kEofMarker = 0x1A;
constexpr char kActiveFlag = ' ';
constexpr char kDeletedFlag = '*';

// ---- Locks (byte ranges of the table file) ----
// Column 1: the table's production index file is not open.
constexpr uint64_t kLockBase = 0x40000000;                // append lock; records from base + header length
constexpr uint64_t kFileLockOffset = 0x40000001;
constexpr uint64_t kFileLockLength = 0x3FFFFFFD;
// Column 2: the production index file is open.
constexpr uint64_t kCdxAppendLockOffset = 0x7FFFFFFE;     // record n at 0x7FFFFFFE - n
constexpr uint64_t kCdxFileLockOffset = 0x77FFFFFF;
constexpr uint64_t kCdxFileLockLength = 0x07FFFFFF;
// Not a table lock: the run guard (RunGuard in engine.h), one byte far beyond
// every range above, so it never meets another program's table locks.
constexpr uint64_t kRunGuardOffset = 0x7FFFFFFE00000000ULL;

}  // namespace dbfcdx::dbf
