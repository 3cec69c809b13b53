// The compact compound index layout: every offset and constant of the file
// format lives here, with the small byte helpers the layer uses.
//
// File:      512-byte pages; pointers are byte offsets (multiples of 512).
// Header:    1024 bytes (file header at 0, one per tag) -> root of a tree.
// Interior:  12-byte common part, then entries of key + recno (BE) + child (BE).
// Leaf:      24-byte part, then bit-packed entries forward from 24 and
//            compressed key bytes backward from 511.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "dbfcdx/error.h"

namespace dbfcdx::cdx {

constexpr uint32_t kPageSize = 512;
constexpr uint32_t kHeaderSize = 1024;  // file header and tag headers: two pages
constexpr uint32_t kNoPage = 0xFFFFFFFFu;  // "-1": no sibling
constexpr int kMaxKeyLength = 240;
constexpr int kMaxExpressionText = 510;  // key text + FOR text, zeros excluded

// ---- Header (file header and tag headers) ------------------------------
constexpr uint32_t kHdrRoot = 0;         // 4 LE: root page offset
constexpr uint32_t kHdrFreeList = 4;     // 4 LE: free-page list head (kept as found)
constexpr uint32_t kHdrCounter = 8;      // 4 LE: change counter (file header)
constexpr uint32_t kHdrKeyLength = 12;   // 2 LE
constexpr uint32_t kHdrOptions = 14;     // 1
constexpr uint32_t kHdrSignature = 15;   // 1
constexpr uint32_t kHdrOrder = 502;      // 2 LE: 0 ascending, 1 descending
constexpr uint32_t kHdrExprTotal = 504;  // 2 LE: written equal to the key text length field
constexpr uint32_t kHdrForLength = 506;  // 2 LE: FOR text length incl. its zero byte
constexpr uint32_t kHdrKeyTextLength = 510;  // 2 LE: key text length incl. its zero byte
constexpr uint32_t kHdrExprPool = 512;   // key text, 0, FOR text, 0

constexpr uint8_t kOptUnique = 0x01;
constexpr uint8_t kOptFor = 0x08;
constexpr uint8_t kOptCompact = 0x20;
constexpr uint8_t kOptCompound = 0x40;
constexpr uint8_t kOptDirectory = 0x80;
constexpr uint8_t kTagOptions = kOptCompact | kOptCompound;                    // 0x60
constexpr uint8_t kFileHeaderOptions = kOptCompact | kOptCompound | kOptDirectory;  // 0xE0
constexpr uint8_t kSignature = 1;
constexpr int kDirectoryKeyLength = 10;  // tag names, blank-padded, upper-case

// ---- Tree pages: common part --------------------------------------------
constexpr uint32_t kPgAttributes = 0;  // 2 LE
constexpr uint32_t kPgCount = 2;       // 2 LE: entries in the page
constexpr uint32_t kPgLeft = 4;        // 4 LE
constexpr uint32_t kPgRight = 8;       // 4 LE
constexpr uint16_t kAttrRoot = 0x01;
constexpr uint16_t kAttrLeaf = 0x02;

// ---- Interior pages ---------------------------------------------------------
constexpr uint32_t kIntEntries = 12;
constexpr uint32_t kIntArea = kPageSize - kIntEntries;  // 500
inline int interiorCapacity(int keyLength) { return int(kIntArea) / (keyLength + 8); }

// ---- Leaf pages ---------------------------------------------------------------
constexpr uint32_t kLeafFree = 12;       // 2 LE: unused bytes of the 488-byte area
constexpr uint32_t kLeafRecnoMask = 14;  // 4 LE
constexpr uint32_t kLeafDupMask = 18;    // 1
constexpr uint32_t kLeafTrailMask = 19;  // 1
constexpr uint32_t kLeafRecnoBits = 20;  // 1: R
constexpr uint32_t kLeafDupBits = 21;    // 1: D
constexpr uint32_t kLeafTrailBits = 22;  // 1: T
constexpr uint32_t kLeafEntryBytes = 23; // 1: N
constexpr uint32_t kLeafEntries = 24;
constexpr uint32_t kLeafArea = kPageSize - kLeafEntries;  // 488

// ---- The index lock ------------------------------------------------------------
constexpr uint64_t kLockOffset = 0x7FFFFFFE;

// ---- Byte helpers ---------------------------------------------------------------
inline uint16_t getLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint32_t getBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void putLE16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void putBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// Compares (key a, recno ra) with (key b, recno rb) on n key bytes.
inline int compareEntry(const uint8_t* a, uint32_t ra, const uint8_t* b, uint32_t rb, size_t n) {
    int c = std::memcmp(a, b, n);
    if (c != 0) return c;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

[[noreturn]] inline void throwCorrupt(const std::string& path) {
    throw RuntimeError("DBFCDX", 1012, "Corruption detected", path);
}

}  // namespace dbfcdx::cdx
