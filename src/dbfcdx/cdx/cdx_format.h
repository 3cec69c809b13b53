// The compact compound index layout: every offset and constant of the file
// format lives here, with the small byte helpers the layer uses.
//
// File:      512-byte pages; pointers are byte offsets (multiples of 512).
// Header:    1024 bytes (file header at 0, one per tag) -> root of a tree.
// Interior:  12-byte common part, then entries of key + recno (BE) + child (BE).
// Leaf:      24-byte part, then bit-packed entries forward from 24 and
//            compressed key bytes backward from 511.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "dbfcdx/error.h"
#include "dbfcdx/short_bytes.h"
#include "dbfcdx/word_bytes.h"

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

// ---- Short byte runs -------------------------------------------------------------
// Keys are short: a word at a time, inline, beats a library call per key.

inline uint64_t load64(const uint8_t* p) {  // memory order
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t load64LE(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) return load64(p);
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = (v << 8) | p[b];
    return v;
}

inline uint32_t load32(const uint8_t* p) {  // memory order
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The first differing byte (in memory order) of two words that differ.
inline int firstDifference(uint64_t x) {
    return (std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x)) / 8;
}
inline int firstDifference(uint32_t x) {
    return (std::endian::native == std::endian::little ? std::countr_zero(x) : std::countl_zero(x)) / 8;
}

// Length of the common prefix of a and b, at most limit. A last part
// shorter than a word is compared as the word ending at limit, which
// overlaps bytes already found equal: its first difference is the first
// of all.
inline int commonPrefix(const uint8_t* a, const uint8_t* b, int limit) {
    int i = 0;
    for (; i + 8 <= limit; i += 8) {
        const uint64_t x = load64(a + i) ^ load64(b + i);
        if (x != 0) return i + firstDifference(x);
    }
    if (i == limit) return limit;
    if (limit >= 8) {
        const uint64_t x = load64(a + limit - 8) ^ load64(b + limit - 8);
        return x == 0 ? limit : limit - 8 + firstDifference(x);
    }
    if (limit >= 4) {  // 4 to 7 bytes: two words of four
        const uint32_t head = load32(a) ^ load32(b);
        if (head != 0) return firstDifference(head);
        const uint32_t tail = load32(a + limit - 4) ^ load32(b + limit - 4);
        return tail == 0 ? limit : limit - 4 + firstDifference(tail);
    }
    while (i < limit && a[i] == b[i]) ++i;
    return i;
}

// Eight bytes as a number that orders as the bytes do (first byte highest).
inline uint64_t load64BE(const uint8_t* p) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(load64(p));
    return load64(p);
}

// Compares n bytes as unsigned (the sign of memcmp).
inline int compareBytes(const uint8_t* a, const uint8_t* b, size_t n) {
    if (n >= 8 && n <= 16) {
        // Most keys: the first eight bytes, then the last eight (the bytes
        // they share with the first eight are equal by then).
        uint64_t x = load64BE(a), y = load64BE(b);
        if (x == y) {
            x = load64BE(a + n - 8);
            y = load64BE(b + n - 8);
        }
        return x == y ? 0 : x < y ? -1 : 1;
    }
    const size_t i = size_t(commonPrefix(a, b, int(n)));
    if (i == n) return 0;
    return a[i] < b[i] ? -1 : 1;
}

// Sets n bytes to v, in at most two word stores when n <= 16.
inline void fillShort(uint8_t* dst, uint8_t v, size_t n) {
    if (n >= 8 && n <= 16) {
        const uint64_t w = swar::kOnes * v;
        std::memcpy(dst, &w, 8);
        std::memcpy(dst + n - 8, &w, 8);
    } else if (n < 8) {
        for (size_t i = 0; i < n; ++i) dst[i] = v;
    } else {
        std::memset(dst, v, n);
    }
}

// Compares (key a, recno ra) with (key b, recno rb) on n key bytes.
inline int compareEntry(const uint8_t* a, uint32_t ra, const uint8_t* b, uint32_t rb, size_t n) {
    const int c = compareBytes(a, b, n);
    if (c != 0) return c;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

[[noreturn]] inline void throwCorrupt(const std::string& path) {
    throw RuntimeError::corruption(path);
}

}  // namespace dbfcdx::cdx
