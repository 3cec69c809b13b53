// Short byte runs (field texts, key parts) compared and copied as words: for
// the loops that look at one small field of every record, a library call per
// record costs more than the comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace dbfcdx {

// The n bytes at p (n <= 8) as one word, read with two overlapping loads
// that stay inside the n bytes. For one n, two runs give equal words
// exactly when their bytes are equal.
inline uint64_t shortWord(const char* p, size_t n) {
    if (n >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        return head | uint64_t(tail) << 32;
    }
    if (n >= 2) {
        uint16_t head, tail;
        std::memcpy(&head, p, 2);
        std::memcpy(&tail, p + n - 2, 2);
        return head | uint64_t(tail) << 16;
    }
    return n == 1 ? uint8_t(p[0]) : 0;
}

// Copies n bytes (no overlap), in at most two word moves when n <= 16.
inline void copyShort(void* to, const void* from, size_t n) {
    char* dst = static_cast<char*>(to);
    const char* src = static_cast<const char*>(from);
    if (n >= 8 && n <= 16) {
        uint64_t head, tail;
        std::memcpy(&head, src, 8);
        std::memcpy(&tail, src + n - 8, 8);
        std::memcpy(dst, &head, 8);
        std::memcpy(dst + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
        uint32_t head, tail;
        std::memcpy(&head, src, 4);
        std::memcpy(&tail, src + n - 4, 4);
        std::memcpy(dst, &head, 4);
        std::memcpy(dst + n - 4, &tail, 4);
    } else if (n < 4) {
        if (n > 0) dst[0] = src[0];
        if (n > 1) dst[1] = src[1];
        if (n > 2) dst[2] = src[2];
    } else {
        std::memcpy(dst, src, n);
    }
}

// a == b, without a library call when both are at most 8 bytes long.
inline bool sameBytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    if (a.size() <= 8) return shortWord(a.data(), a.size()) == shortWord(b.data(), b.size());
    return a == b;
}

}  // namespace dbfcdx
