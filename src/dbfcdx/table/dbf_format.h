// The DBF table file: header, field descriptors and records (the offsets of
// its locks are in dbfcdx/lock_scheme.h).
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

// ---- The extent: what a file of `size` bytes holds after its header ----
// The whole records, and the bytes of a partial record after them (0 when
// only the end marker, or nothing, follows the last whole record). A single
// byte there is the end marker when it is 0x1A: `lastByte()` reads it, and
// is called for nothing else. The record count of the header is not
// consulted: every reader counts from the file size.
struct Extent {
    int64_t wholeRecords = 0;
    int64_t partialBytes = 0;
};
template <class ReadLastByte>
Extent extentOf(int64_t size, int64_t headerLength, int64_t recordLength, ReadLastByte&& lastByte) {
    Extent e;
    if (size <= headerLength || recordLength < 1) return e;
    e.wholeRecords = (size - headerLength) / recordLength;
    const int64_t rest = (size - headerLength) % recordLength;
    e.partialBytes = rest == 1 && uint8_t(lastByte()) == kEofMarker ? 0 : rest;
    return e;
}

}  // namespace dbfcdx::dbf
