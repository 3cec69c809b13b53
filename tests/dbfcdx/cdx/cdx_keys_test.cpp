// Key encodings against the worked values of the format notes, and the
// byte helpers keys are compared with.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/cdx/cdx_format.h"

using namespace dbfcdx;

namespace {

// The blank goes before each byte but the first, so no end needs trimming; four characters hold
// blank, two digits and terminator.
std::string hex(const uint8_t* p, size_t n) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p[i]);
        s += buf;
    }
    return s;
}

std::string hex(const std::string& s) { return hex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

}  // namespace

// 1.0 is 3F F0 00.. as a double and only gains the top bit, while -1.0 is BF F0 00.. and has every
// bit inverted. -0.0 needs its own case: plain inversion would give 7F FF.. and part it from 0.
TEST(CdxKeys, NumericWorkedValues) {
    const struct {
        double value;
        const char* key;
    } cases[] = {
        {0.0, "80 00 00 00 00 00 00 00"},  {-0.0, "80 00 00 00 00 00 00 00"},
        {1.0, "BF F0 00 00 00 00 00 00"},  {-1.0, "40 0F FF FF FF FF FF FF"},
        {2.5, "C0 04 00 00 00 00 00 00"},  {-2.5, "3F FB FF FF FF FF FF FF"},
    };
    for (const auto& c : cases) {
        uint8_t out[8];
        encodeNumericKey(c.value, out);
        EXPECT_EQ(hex(out, 8), c.key) << c.value;
    }
}

TEST(CdxKeys, NumericOrderIsByteOrder) {
    // The list must stay ascending, since only neighbours are compared; the rest follows from
    // them.
    const double values[] = {-1e300, -2.5, -1, -0.001, 0, 1e-300, 0.5, 1, 2.5, 1e6, 1e300};
    for (size_t i = 1; i < std::size(values); ++i) {
        uint8_t a[8], b[8];
        encodeNumericKey(values[i - 1], a);
        encodeNumericKey(values[i], b);
        EXPECT_LT(std::memcmp(a, b, 8), 0) << values[i - 1] << " < " << values[i];
    }
}

TEST(CdxKeys, DateAndTimestampWorkedValues) {
    uint8_t out[8];
    // The key is the Julian day number encoded as a numeric key: 2451545 for this date, 2460375
    // for the next.
    encodeDateKey(makeDate(2000, 1, 1), out);
    EXPECT_EQ(hex(out, 8), "C1 42 B4 2C 80 00 00 00");
    encodeDateKey(makeDate(2024, 3, 5), out);
    EXPECT_EQ(hex(out, 8), "C1 42 C5 6B 80 00 00 00");
    encodeDateKey(Date{}, out);  // the empty date sorts first, as the number 0
    EXPECT_EQ(hex(out, 8), "80 00 00 00 00 00 00 00");
    // The time is added as a fraction of the day: 14:05:12 is 50712 of 86400 seconds, so the
    // number is about 2460375.586944.
    encodeTimestampKey(makeTimestamp(makeDate(2024, 3, 5), 14, 5, 12, 0), out);
    EXPECT_EQ(hex(out, 8), "C1 42 C5 6B CB 20 FE DD");
}

TEST(CdxKeys, EncodeKeyByType) {
    // One string serves all the calls, so each must replace what the one before left.
    std::string out;
    encodeKey(Value::chars("abc"), KeyType::Character, 6, out);
    EXPECT_EQ(out, "abc   ");
    encodeKey(Value::chars("abcdefgh"), KeyType::Character, 4, out);
    EXPECT_EQ(out, "abcd");
    encodeKey(Value::logical(true), KeyType::Logical, 1, out);
    EXPECT_EQ(out, "T");
    encodeKey(Value::logical(false), KeyType::Logical, 1, out);
    EXPECT_EQ(out, "F");
    encodeKey(Value::number(-2.5), KeyType::Numeric, 8, out);
    EXPECT_EQ(hex(out), "3F FB FF FF FF FF FF FF");
    encodeKey(Value::ofDate(makeDate(2000, 1, 1)), KeyType::Date, 8, out);
    EXPECT_EQ(hex(out), "C1 42 B4 2C 80 00 00 00");
    // 4-byte integer keys of other engines: big-endian, sign bit flipped.
    encodeKey(Value::number(1), KeyType::Numeric, 4, out);
    EXPECT_EQ(hex(out), "80 00 00 01");
    // -1 is FF FF FF FF, and flipping the top bit gives 7F FF FF FF, just below the 80 00 00 00 of
    // zero.
    encodeKey(Value::number(-1), KeyType::Numeric, 4, out);
    EXPECT_EQ(hex(out), "7F FF FF FF");
}

// The shared prefix of two key runs, read a word at a time with a last word
// overlapping the bytes already compared: what a byte loop finds, for every
// length and every place of the first difference, bytes past the limit
// differing too; and the order compareBytes gives is memcmp's.
TEST(CdxBytes, CommonPrefixIsWhatAByteLoopFinds) {
    uint8_t a[48], b[48];
    for (int limit = 0; limit <= 40; ++limit) {
        for (int diff = 0; diff <= limit; ++diff) {
            for (int variant = 0; variant < 3; ++variant) {
                for (int i = 0; i < 48; ++i) a[i] = b[i] = uint8_t('0' + (i * 7 + variant) % 75);
                for (int i = limit; i < 48; ++i) b[i] = uint8_t(a[i] ^ 0x5A);  // beyond the limit: ignored
                if (diff < limit) b[diff] = uint8_t(a[diff] + (variant == 1 ? -1 : 1 + variant));
                int plain = 0;
                while (plain < limit && a[plain] == b[plain]) ++plain;
                ASSERT_EQ(cdx::commonPrefix(a, b, limit), plain) << limit << " " << diff << " " << variant;
                const int c = std::memcmp(a, b, size_t(limit));
                ASSERT_EQ(cdx::compareBytes(a, b, size_t(limit)), (c > 0) - (c < 0)) << limit << " " << diff;
            }
        }
    }
}
