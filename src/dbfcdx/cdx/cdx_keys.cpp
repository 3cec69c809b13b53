// Key values as index bytes: sortable encodings of numbers, dates and
// timestamps, and the fixed-length character and logical keys.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "dbfcdx/cdx/cdx_file.h"

namespace dbfcdx {

namespace {

constexpr double kMillisecondsPerDay = 86400000.0;

// Most significant byte first, so that comparing keys byte by byte orders them like the integers
// they hold.
void putBE64(uint64_t v, uint8_t out[8]) {
    for (int i = 7; i >= 0; --i) {
        out[i] = uint8_t(v);
        v >>= 8;
    }
}

// Integer keys of 4 bytes (written by other engines for integer fields):
// big-endian two's complement with the sign bit flipped.
void encodeIntegerKey(double value, uint8_t out[4]) {
    double t = std::trunc(value);
    // Both clamps keep the cast to int32_t defined; values beyond the range share the key of its
    // nearest end.
    if (!(t >= -2147483648.0)) t = -2147483648.0;  // also catches NaN
    if (t > 2147483647.0) t = 2147483647.0;
    // -1 becomes 7F FF FF FF, 0 becomes 80 00 00 00 and 1 becomes 80 00 00 01, so negatives sort
    // first.
    const uint32_t u = uint32_t(int32_t(t)) ^ 0x80000000u;
    out[0] = uint8_t(u >> 24); out[1] = uint8_t(u >> 16); out[2] = uint8_t(u >> 8); out[3] = uint8_t(u);
}

}  // namespace

void encodeNumericKey(double value, uint8_t out[8]) {
    if (value == 0) value = 0.0;  // -0 and +0 are one key
    uint64_t bits = std::bit_cast<uint64_t>(value);
    // The bit pattern of a negative double grows as its value falls, so all its bits are inverted;
    // other values just get the sign bit set. -1.0 then starts with 40 0F and 1.0 with BF F0.
    if (bits & (uint64_t(1) << 63))
        bits = ~bits;
    else
        bits |= uint64_t(1) << 63;
    putBE64(bits, out);
}

void encodeDateKey(Date d, uint8_t out[8]) { encodeNumericKey(double(d.jd), out); }

void encodeTimestampKey(Timestamp t, uint8_t out[8]) {
    // The time is a fraction of the day: noon, 43200000 ms, adds 0.5, and midnight gives the same
    // key as the plain date.
    encodeNumericKey(double(t.jd) + double(t.ms) / kMillisecondsPerDay, out);
}

void encodeKey(const Value& v, KeyType type, int keyLength, std::string& out) {
    if (keyLength < 0) keyLength = 0;
    uint8_t bin[8];
    switch (type) {
        case KeyType::Character: {
            // A value of another type counts as an empty string and gives an all-blank key.
            const std::string_view s = v.type == ValueType::Character ? std::string_view(v.str) : std::string_view();
            out.assign(s.substr(0, std::min(s.size(), size_t(keyLength))));
            out.resize(size_t(keyLength), ' ');
            return;
        }
        case KeyType::Logical:
            out.assign(size_t(keyLength), ' ');
            if (keyLength > 0) out[0] = v.log ? 'T' : 'F';
            return;
        case KeyType::Numeric:
            if (keyLength == 4) {
                encodeIntegerKey(v.num, bin);
                out.assign(reinterpret_cast<const char*>(bin), 4);
                return;
            }
            encodeNumericKey(v.num, bin);
            break;
        case KeyType::Date:
            encodeDateKey(v.date, bin);
            break;
        case KeyType::Timestamp:
            encodeTimestampKey(v.ts, bin);
            break;
    }
    // A length under 8 drops the low-order bytes, so close values may share a key; a longer one is
    // filled with zero bytes.
    out.assign(reinterpret_cast<const char*>(bin), std::min<size_t>(8, size_t(keyLength)));
    out.resize(size_t(keyLength), '\0');
}

}  // namespace dbfcdx
