// Creating tables (header bytes), and reading and writing every field type.
#include <gtest/gtest.h>

#include <cmath>

#include "dbfcdx/table/field_codec.h"
#include "engine_support.h"
#include "platform/platform.h"

using namespace dbfcdx;
using namespace enginetest;

// The definitions are deliberately untidy, to show how create normalises them: names lose leading
// blanks, are upper-cased and cut to ten characters, and type 'i' becomes 'I'. Lengths are
// corrected too: '@' given as 3 is stored as 8, and 'I' given as 6 as 4, while an 'I' of 2 stays.
TEST(CreateTable, HeaderBytesFollowTheStandardLayout) {
    TempDir dir;
    Engine engine;
    engine.create(dir / "qb_sync", {field("floja", 'I', 4), field("  diretorio", 'C', 50), field("fdataref", '@', 3),
                                    field("small_int", 'i', 2), field("odd_int", 'I', 6), field("a_very_long_name", 'N', 12, 3),
                                    field("dt", 'D', 8), field("ok", 'L', 1)});
    const std::string b = readFile(dir / "qb_sync.dbf");
    const int n = 8;
    // A 32-byte header, 32 bytes for each field, then one terminator and one end-of-file byte: 290
    // bytes for eight fields and no records.
    ASSERT_EQ(b.size(), size_t(32 + 32 * n + 1 + 1));
    EXPECT_EQ(uint8_t(b[0]), 3);
    const platform::LocalTime now = platform::localNow();
    EXPECT_EQ(uint8_t(b[1]), now.year - 1900);
    EXPECT_EQ(uint8_t(b[2]), now.month);
    EXPECT_EQ(uint8_t(b[3]), now.day);
    EXPECT_EQ(le32(b, 4), 0u);
    EXPECT_EQ(le16(b, 8), 32 + 32 * n + 1);
    const int lengths[n] = {4, 50, 8, 2, 4, 12, 8, 1};
    const char* names[n] = {"FLOJA", "DIRETORIO", "FDATAREF", "SMALL_INT", "ODD_INT", "A_VERY_LON", "DT", "OK"};
    const char types[n] = {'I', 'C', '@', 'I', 'I', 'N', 'D', 'L'};
    // Starts at 1 because byte 0 of a record is its deleted flag. Each field begins where the
    // previous one ends: FLOJA at 1, DIRETORIO at 5, FDATAREF at 55.
    int position = 1;
    for (int i = 0; i < n; ++i) {
        const size_t d = 32 + 32 * size_t(i);
        EXPECT_EQ(std::string(b.c_str() + d), names[i]);  // zero padded
        EXPECT_EQ(b[d + 11], types[i]);
        EXPECT_EQ(le32(b, d + 12), uint32_t(position)) << names[i];
        EXPECT_EQ(uint8_t(b[d + 16]), lengths[i]) << names[i];
        EXPECT_EQ(uint8_t(b[d + 18]), (types[i] == 'I' || types[i] == '@') ? 4 : 0) << names[i];
        position += lengths[i];
    }
    EXPECT_EQ(uint8_t(b[32 + 32 * 5 + 17]), 3);  // decimals
    // After the loop position has grown to the record length: 1 for the flag plus 89 bytes of
    // fields, 90 in all.
    EXPECT_EQ(le16(b, 10), position);
    EXPECT_EQ(uint8_t(b[32 + 32 * n]), 0x0D);
    EXPECT_EQ(uint8_t(b[32 + 32 * n + 1]), 0x1A);

    // The new table is closed: it can be opened exclusively at once.
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "qb_sync", o));
    EXPECT_EQ(engine.current().alias(), "QB_SYNC");
    EXPECT_EQ(engine.current().recCount(), 0);
    EXPECT_TRUE(engine.current().eof());
    const auto rows = engine.current().structure();
    ASSERT_EQ(rows.size(), size_t(n));
    EXPECT_EQ(rows[2].name, "FDATAREF");
    EXPECT_EQ(rows[2].type, "@");
    EXPECT_EQ(rows[2].length, 8);
}

// The first table is created as "t" and the second as "t.dbf". Both name the same file, so finding
// no records and a single field proves that the old content is gone.
TEST(CreateTable, ReplacesAnExistingFileAndReportsFailures) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 5);
    engine.create(dir / "t.dbf", {field("x", 'C', 3)});
    ASSERT_TRUE(engine.open(dir / "t"));
    EXPECT_EQ(engine.current().recCount(), 0);
    EXPECT_EQ(engine.current().fieldCount(), 1);
    engine.closeAll();

    try {
        engine.create(dir / "missing_dir/t", {field("x", 'C', 3)});
        FAIL();
    } catch (const RuntimeError& e) {
        // The path in the message has the extension added, although the call gave none.
        EXPECT_EQ(e.message(), "Error DBFCDX/1004  Create error: " + (dir / "missing_dir/t.dbf"));
        EXPECT_EQ(e.osCode, 3);
    }
}

namespace {

// A table with one field of every type, opened exclusively, one blank record.
struct AllTypes {
    // Declared before the engine and so destroyed after it: the engine is gone by the time the
    // directory is removed.
    TempDir dir;
    Engine engine;
    // Points at the engine's current work area, which the engine owns.
    WorkArea* a = nullptr;
    AllTypes() {
        // Offsets within a record follow from this order: flag 0, c 1, n 6, f 14, d 20, l 28, i
        // 29, ts 33, t 41, i2 49. The tests below that look at raw bytes depend on them, so a new
        // field belongs at the end.
        engine.create(dir / "all", {field("c", 'C', 5), field("n", 'N', 8, 2), field("f", 'F', 6, 0),
                                    field("d", 'D', 8), field("l", 'L', 1), field("i", 'I', 4),
                                    field("ts", '@', 8), field("t", 'T', 8), field("i2", 'I', 2)});
        OpenOptions o;
        o.mode = OpenMode::Exclusive;
        engine.open(dir / "all", o);
        a = &engine.current();
        a->appendBlank();
    }
};

}  // namespace

TEST(Fields, BlankRecordReadsAsEmptyValues) {
    AllTypes t;
    WorkArea& a = *t.a;
    EXPECT_EQ(a.get(1).str, "     ");
    EXPECT_EQ(a.get(2).type, ValueType::Numeric);
    EXPECT_EQ(a.get(2).num, 0);
    EXPECT_TRUE(a.get(4).date.empty());
    EXPECT_EQ(a.get(5).type, ValueType::Logical);
    EXPECT_FALSE(a.get(5).log);
    EXPECT_EQ(a.get(6).num, 0);
    EXPECT_TRUE(a.get(7).ts.empty());
    EXPECT_EQ(a.get(8).type, ValueType::Timestamp);
    EXPECT_FALSE(a.deleted());
    a.close();
    // Blank bytes on disk: text types blanks, binary types zeros.
    const std::string b = readFile(t.dir / "all.dbf");
    const size_t rec = le16(b, 8);
    // The flag and the five text fields take 29 bytes, the four binary fields 22. Numbers kept as
    // text are blank on disk, yet get() returns 0 for them.
    EXPECT_EQ(b.substr(rec, 1 + 5 + 8 + 6 + 8 + 1), std::string(29, ' '));
    EXPECT_EQ(b.substr(rec + 29, 4 + 8 + 8 + 2), std::string(22, '\0'));
    EXPECT_EQ(uint8_t(b.back()), 0x1A);
}

// Checks each value twice: through the work area while the table is open, then as raw bytes after
// close. Field 1 is written a second time in between, so the file holds "ab   " and not "abcde".
TEST(Fields, WrittenValuesReadBackAndLandAsStoredBytes) {
    AllTypes t;
    WorkArea& a = *t.a;
    const Timestamp ts = makeTimestamp(makeDate(2024, 3, 5), 14, 5, 12, 0);
    a.put("C", Value::chars("abcdefgh"));  // cut
    a.put("n", Value::number(-12.345));    // rounded half away from zero
    a.put(3, Value::number(7));
    a.put(4, Value::ofDate(makeDate(2023, 12, 31)));
    a.put(5, Value::logical(true));
    a.put(6, Value::number(-2.5));  // I rounds half away from zero
    a.put(7, Value::ofTimestamp(ts));
    a.put(8, Value::ofDate(makeDate(2024, 3, 5)));  // a date into a timestamp field: midnight
    a.put(9, Value::number(-300));
    EXPECT_EQ(a.get(1).str, "abcde");
    EXPECT_EQ(a.get(2).num, -12.35);
    EXPECT_EQ(a.getNumber(3), 7);
    EXPECT_EQ(a.getDate(4), makeDate(2023, 12, 31));
    EXPECT_TRUE(a.getLogical(5));
    EXPECT_EQ(a.get(6).num, -3);
    EXPECT_EQ(a.getTimestamp(7), ts);
    EXPECT_EQ(a.getTimestamp(8), (Timestamp{makeDate(2024, 3, 5).jd, 0}));
    EXPECT_EQ(a.get(9).num, -300);
    a.put(1, Value::chars("ab"));  // padded
    EXPECT_EQ(a.getChars(1), "ab   ");
    a.close();

    const std::string b = readFile(t.dir / "all.dbf");
    const size_t rec = le16(b, 8);
    EXPECT_EQ(b.substr(rec + 1, 5 + 8 + 6 + 8 + 1), "ab   " "  -12.35" "     7" "20231231" "T");
    // -3 as a 32-bit little-endian two's complement number.
    EXPECT_EQ(b.substr(rec + 29, 4), std::string("\xFD\xFF\xFF\xFF", 4));
    // Two little-endian 32-bit numbers: the Julian day 2460375 for 2024-03-05, then 50712000
    // milliseconds since midnight for 14:05:12.
    EXPECT_EQ(b.substr(rec + 33, 8), std::string("\xD7\x8A\x25\x00\xC0\xCD\x05\x03", 8));
    // -300 in the two-byte integer field is 0xFED4, low byte first.
    EXPECT_EQ(b.substr(rec + 49, 2), std::string("\xD4\xFE", 2));
}

// Code 1020 stands for a value of the wrong kind, 1021 for a number that doesn't fit. In N 8,2 the
// value 123456.5 would need nine characters, "123456.50". 3e9 is beyond a signed 32-bit integer,
// and 40000 beyond a signed 16-bit one, whose top is 32767.
TEST(Fields, WrongKindOrTooWideIsAnErrorAndLeavesTheField) {
    AllTypes t;
    WorkArea& a = *t.a;
    a.put(2, Value::number(5));
    struct Case {
        int pos;
        Value v;
        int code;
    } cases[] = {
        {1, Value::number(1), 1020},           {2, Value::chars("1"), 1020},
        {2, Value::number(123456.5), 1021},    {2, Value::number(NAN), 1021},
        {4, Value::chars("20240101"), 1020},   {5, Value::number(1), 1020},
        {6, Value::number(3e9), 1021},         {6, Value::logical(true), 1020},
        {7, Value::chars("x"), 1020},          {9, Value::number(40000), 1021},
        {1, Value{}, 1020},
    };
    for (const Case& c : cases) EXPECT_RUNTIME_ERROR(a.put(c.pos, c.v), "DBFCDX", c.code);
    // Still the value put before the loop, after three refused writes to this field.
    EXPECT_EQ(a.getNumber(2), 5);
    EXPECT_RUNTIME_ERROR(a.get("nosuch"), "BASE", 1003);
    EXPECT_RUNTIME_ERROR(a.put("nosuch", Value::number(1)), "BASE", 1003);
}

// Parsing skips leading blanks, takes the longest number, exponent included, and ignores what
// follows. Text with no number gives 0, and "nan" is treated as such text, so it can't bring a NaN
// into a calculation.
TEST(Fields, NumberTextParsesWithoutSurprises) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"        ", 0}, {"   12.50", 12.5}, {"  -3.25 ", -3.25}, {"      -0", 0},  {"1.5e3xx ", 1500},
        {"  12abc ", 12}, {"  abc   ", 0},    {"   -    ", 0},     {"  nan   ", 0},  {"  .5    ", 0.5},
        {"***", 0},      {"+7", 7},
    };
    for (const Case& c : cases) EXPECT_EQ(fields::parseNumberText(c.text), c.value) << c.text;
}

TEST(Fields, DeletedRecordsAreVisibleAndReportedDeleted) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    // Changes the file directly, which works here because makeNumbered has already closed the
    // table.
    setDeletedFlag(dir / "t.dbf", 2, true);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    std::vector<std::pair<int64_t, bool>> seen;
    for (a.goTop(); !a.eof(); a.skip()) seen.push_back({a.recNo(), a.deleted()});
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, bool>>{{1, false}, {2, true}, {3, false}}));
    // Skipping past the last record leaves the position one beyond the count: 4 for three records.
    EXPECT_EQ(a.recNo(), 4);
    EXPECT_EQ(a.get(2).str, std::string(10, ' '));  // past the last record every field is blank
    EXPECT_EQ(a.getNumber(1), 0);
}
