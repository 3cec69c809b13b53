// The engine's fast paths give what the plain paths give: number fields read
// without from_chars, exclusive tables read through their block cache,
// repeated locks of the held record, the record number past the end of a
// shared table, and appended keys written in the seek's index session.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>

#include "dbfcdx/table/field_codec.h"
#include "dbfcdx/text_format.h"
#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

namespace {

// The plain reading: blanks, a sign, then from_chars on the rest.
double plainParse(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && (t[i] == ' ' || t[i] == '\0')) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    if (i >= t.size() || !((t[i] >= '0' && t[i] <= '9') || t[i] == '.')) return 0;
    double v = 0;
    const auto r = std::from_chars(t.data() + i, t.data() + t.size(), v);
    if (r.ec != std::errc() || !std::isfinite(v)) return 0;
    return negative ? -v : v;
}

void expectSameDouble(std::string_view text) {
    const double fast = fields::parseNumberText(text), plain = plainParse(text);
    EXPECT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << "'" << text << "': " << fast << " vs " << plain;
}

}  // namespace

TEST(NumberFields, ReadAsTheCorrectlyRoundedDouble) {
    for (const char* text : {"     0", "   -0.000", "  123", " 12.345", "-0.001", "0.1", "   .5", "5.", "00012.500",
                             "999999999999.999", "9007199254740992", "9007199254740993", "12345678901234567890",
                             "1e5", "1.2.3", "12 34", "-", "  ", "+7.25", "0.30000000000000004441",
                             "4503599627370497.5", "123456789.123456789"})
        expectSameDouble(text);
    // Field texts as the tables hold them: right-aligned, up to 15 digits
    // with 0 to 6 decimals, either sign.
    std::mt19937_64 rng(7);
    char buf[40];
    for (int i = 0; i < 200000; ++i) {
        const int decimals = int(rng() % 7);
        const uint64_t mantissa = rng() % 1000000000000000ull >> (rng() % 50);
        const double value = double(mantissa) / std::pow(10.0, decimals) * ((rng() & 1) ? -1 : 1);
        std::snprintf(buf, sizeof buf, "%20.*f", decimals, value);
        expectSameDouble(buf);
        if (::testing::Test::HasFailure()) break;
    }
}

// The reader of texts as written takes the usual shapes and gives exactly
// parseNumberText's double for every text it takes; the field read agrees
// with parseNumberText on every text.
// Returns whether the reader of written texts took the text.
bool expectWrittenShapeAgrees(std::string_view text, int decimals) {
    double fast = 0;
    const bool took = fields::readWrittenNumber(text.data(), text.size(), decimals, fast);
    const double plain = fields::parseNumberText(text);
    if (took) {
        EXPECT_EQ(std::memcmp(&fast, &plain, sizeof fast), 0) << "'" << text << "' " << decimals << ": " << fast;
    }
    const FieldDesc field{"F", 'N', int(text.size()), decimals};
    const double read = fields::readNumber(field, text.data());
    EXPECT_EQ(std::memcmp(&read, &plain, sizeof read), 0) << "'" << text << "' " << decimals << ": " << read;
    return took;
}

TEST(NumberFields, WrittenShapesReadAsParseNumberTextReadsThem) {
    struct Case {
        const char* text;
        int decimals;
        bool taken;
    } cases[] = {
        {"       4.000", 3, true}, {"      -0.000", 3, true}, {"  123", 0, true},     {"     0", 0, true},
        {"  .500", 3, true},       {" -.5", 1, true},         {"007", 0, true},       {"-12", 0, true},
        {"   12345678", 0, true},   {"-1234567", 0, true},     {"123456789", 0, false}, {"  1234.567", 3, true},
        {"  -1234.567", 3, false}, {"   .1234567", 7, true},  {" .12345678", 8, false},
        {"999999999999.9999", 4, false}, {"      ", 0, false}, {"  -", 0, false},  {"   .", 1, false},
        {"  . 5", 2, false},       {"  1.5", 2, false},       {" 12.50", 1, false},   {" 12.5", 3, false},
        {"  12", 2, false},        {"1.5", 3, false},         {" +7.25", 2, false},   {"1e5", 0, false},
        {" 1 2", 0, false},        {"- 5", 0, false},         {"--5", 0, false},      {"5-", 0, false},
        {"## 5", 0, false},      {"  5#", 0, false},      {" 1.2.3", 1, false},      {"12.", 0, false},      {"12.", 1, false},
        {"  5", -1, false},        {"5", 1, false},           {"        \x81\x32", 0, false},
    };
    for (const Case& c : cases) {
        std::string text(c.text);  // '#': a NUL
        for (char& ch : text)
            if (ch == '#') ch = '\0';
        EXPECT_EQ(expectWrittenShapeAgrees(text, c.decimals), c.taken) << "'" << c.text << "' " << c.decimals;
    }
    // Texts as the writer makes them, and near them: a byte changed
    // anywhere to a blank, a NUL, a sign, a point, a digit or anything.
    std::mt19937_64 rng(11);
    int taken = 0, written = 0;
    const char odd[] = {' ', '\0', '-', '+', '.', '0', '9', 'e', '\x7f', '\xb0'};
    for (int i = 0; i < 300000; ++i) {
        const int decimals = int(rng() % 5), width = decimals + 2 + int(rng() % 15);
        const uint64_t mantissa = rng() % 10000000000000000ull >> (rng() % 56);
        const double value = double(mantissa) / std::pow(10.0, decimals) * ((rng() & 1) ? -1 : 1);
        std::string text = formatNumber(value, width, decimals);
        const bool asWritten = i % 3 != 0 && i % 11 != 0;
        if (i % 3 == 0) text[rng() % text.size()] = odd[rng() % sizeof odd];
        const bool took = expectWrittenShapeAgrees(text, i % 11 == 0 ? int(rng() % 6) : decimals);
        if (asWritten && text.find_first_not_of(' ') + 8 >= text.size() && text[0] != '*') {
            ++written;
            taken += took;
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_EQ(taken, written);  // every text as written of up to 8 characters
    EXPECT_GT(written, 20000);
}

TEST(ExclusiveCache, ReadsWritesAndAppendsInAnyOrderMatchTheFile) {
    TempDir dir;
    Engine engine;
    const int rows = 9000;  // a few cache blocks of 17-byte records
    makeNumbered(engine, dir / "t", rows);
    OpenOptions excl;
    excl.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "t", excl));
    WorkArea& a = engine.current();
    std::mt19937 rng(3);
    std::vector<int> expected(rows + 101);
    for (int n = 1; n <= rows; ++n) expected[size_t(n)] = n;
    for (int k = 0; k < 3000; ++k) {
        const int n = 1 + int(rng() % rows);
        a.goTo(n);
        ASSERT_EQ(a.getNumber(1), expected[size_t(n)]) << n;
        if (k % 7 == 0) {  // a write lands in the cached block as well as the file
            expected[size_t(n)] = 500000 + k;
            a.put(1, Value::number(expected[size_t(n)]));
        }
    }
    // Appends, a commit that moves them into the file (the last cached block
    // grows), and reads across the old end.
    for (int j = 1; j <= 100; ++j) {
        a.appendBlank();
        expected[size_t(rows + j)] = 700000 + j;
        a.put(1, Value::number(expected[size_t(rows + j)]));
        if (j == 50) a.commit();
    }
    for (int n = rows + 100; n >= rows - 50; --n) {
        a.goTo(n);
        ASSERT_EQ(a.getNumber(1), expected[size_t(n)]) << n;
    }
    engine.closeAll();
    ASSERT_TRUE(engine.open(dir / "t"));  // shared: the file itself
    WorkArea& b = engine.current();
    ASSERT_EQ(b.recCount(), rows + 100);
    for (int n = 1; n <= rows + 100; ++n) {
        b.goTo(n);
        ASSERT_EQ(b.getNumber(1), expected[size_t(n)]) << n;
    }
}

TEST(ExclusiveCache, TableLargerThanTheCacheReadsRightAfterBlocksAreDropped) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "big", 1);
    // 2.2 million records written straight into the file (more than the
    // cache holds), each CODE = its record number modulo 1000000.
    std::string bytes = readFile(dir / "big.dbf");
    const size_t header = le16(bytes, 8), length = le16(bytes, 10);
    const int64_t rows = 2200000;
    bytes.resize(header);
    bytes.reserve(header + size_t(rows) * length + 1);
    char rec[64];
    for (int64_t n = 1; n <= rows; ++n) {
        std::snprintf(rec, sizeof rec, " %6lld%-10s", static_cast<long long>(n % 1000000), "x");
        bytes.append(rec, length);
    }
    bytes.push_back('\x1A');
    for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = char(uint32_t(rows) >> (8 * i));
    writeFile(dir / "big.dbf", bytes);

    OpenOptions excl;
    excl.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "big", excl));
    WorkArea& a = engine.current();
    for (int pass = 0; pass < 2; ++pass) {
        for (int64_t n = 1; n <= rows; n += 997) {
            a.goTo(n);
            ASSERT_EQ(a.getNumber(1), double(n % 1000000)) << n;
        }
    }
    std::mt19937_64 rng(11);
    for (int k = 0; k < 20000; ++k) {
        const int64_t n = 1 + int64_t(rng() % uint64_t(rows));
        a.goTo(n);
        ASSERT_EQ(a.getNumber(1), double(n % 1000000)) << n;
    }
}

TEST(Locks, LockingTheHeldRecordAgainKeepsItsLockAndPendingChange) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(2);
    ASSERT_TRUE(a.lockRecord());
    a.put(2, Value::chars("first"));
    ASSERT_TRUE(a.lockRecord());
    a.put(1, Value::number(22));  // still locked: no "Lock required"
    const std::string probe = dir / "probe";
    const uint64_t offset = 0x40000000ull + le16(readFile(dir / "t.dbf"), 8) + 17;  // record 2
    runChild({"open-shared", dir / "t", "probe", std::to_string(offset), probe});
    EXPECT_EQ(readFile(probe), "0");  // held by this process
    a.goTo(3);  // the pending change of record 2 is written
    Engine other;
    ASSERT_TRUE(other.open(dir / "t"));
    other.current().goTo(2);
    EXPECT_EQ(other.current().getNumber(1), 22);
    EXPECT_EQ(other.current().getChars(2), "first     ");
}

TEST(Seek, AppendedKeysReachTheIndexAndPastTheEndCountsOthersRows) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.createTag(dir / "t", "code", "str(code,6)");
    // An append's key goes into the index in the session of the next seek.
    for (int code : {40, 10, 30}) {
        ASSERT_TRUE(a.appendBlank());
        a.put(1, Value::number(code));
        a.put(2, Value::chars("new"));
        EXPECT_FALSE(a.seek("    99"));
    }
    EXPECT_TRUE(a.seek("    30"));
    EXPECT_EQ(a.recNo(), 6);
    Engine other;
    ASSERT_TRUE(other.open(dir / "t"));
    WorkArea& b = other.current();
    b.setOrder("code");
    for (const auto& [key, recno] : std::vector<std::pair<const char*, int>>{{"    10", 5}, {"    40", 4}, {"     2", 2}}) {
        EXPECT_TRUE(b.seek(key)) << key;
        EXPECT_EQ(b.recNo(), recno) << key;
    }
    // Past the last record after a failed seek: the count of the file now.
    EXPECT_FALSE(a.seek("    77"));
    EXPECT_TRUE(a.eof());
    EXPECT_EQ(a.recNo(), 7);
    runChild({"open-shared", dir / "t", "append", "2"});
    EXPECT_EQ(a.recNo(), 9);
    EXPECT_EQ(a.recCount(), 8);
}
