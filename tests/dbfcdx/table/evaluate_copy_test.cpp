// Evaluation scopes and copying into a new table.
#include <gtest/gtest.h>

#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

namespace {
// Walks a six-row table under different scopes and collects the rows visited, then copies a
// filtered table and reads the result back. The callback takes no argument, because evaluate moves
// the work area itself and the callback asks that area where it stands. A walk leaves the area on
// another record, so goTo comes before the walks whose rows depend on the starting position. The
// copy test closes its source before setting a deletion flag directly in the file, then reopens it
// to copy.
std::vector<int64_t> visit(WorkArea& a, const Scope& scope) {
    std::vector<int64_t> seen;
    a.evaluate([&] { seen.push_back(a.recNo()); }, scope);
    return seen;
}
}  // namespace

TEST(Evaluate, StartRules) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 6);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    auto even = [&] { return int(a.getNumber(1)) % 2 == 0; };
    auto below5 = [&] { return a.getNumber(1) < 5; };
    using V = std::vector<int64_t>;

    a.goTo(4);
    Scope forOnly;
    forOnly.forCond = even;
    EXPECT_EQ(visit(a, forOnly), (V{2, 4, 6}));  // from the first record, not the current one
    EXPECT_TRUE(a.eof());

    a.goTo(2);
    Scope whileOnly;
    whileOnly.whileCond = below5;
    EXPECT_EQ(visit(a, whileOnly), (V{2, 3, 4}));
    EXPECT_EQ(a.recNo(), 5);  // stopped on the first record failing WHILE

    a.goTo(3);
    Scope count;
    count.count = 2;
    EXPECT_EQ(visit(a, count), (V{3, 4}));
    // Zero is a real limit that visits nothing, not a sign for unlimited.
    count.count = 0;
    EXPECT_EQ(visit(a, count), V{});

    Scope record;
    record.record = 5;
    record.forCond = even;
    // FOR still applies to a single-record scope: record 5 holds an odd number and is skipped,
    // while record 6 passes.
    EXPECT_EQ(visit(a, record), V{});
    record.record = 6;
    EXPECT_EQ(visit(a, record), V{6});

    a.goTo(5);
    Scope rest;
    rest.rest = true;
    EXPECT_EQ(visit(a, rest), (V{5, 6}));

    a.goTo(99);  // past the last record: WHILE scopes run zero times
    EXPECT_EQ(visit(a, whileOnly), V{});
}

TEST(Copy, ListedFieldsOfEveryPassingRecordDeletedIncluded) {
    TempDir dir;
    Engine engine;
    engine.create(dir / "src", {field("pcod", 'N', 6), field("mfges", 'C', 1), field("mdata", 'D', 8),
                                field("mquant", 'N', 10, 3), field("extra", 'C', 4)});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "src", o));
    WorkArea& a = engine.current();
    for (int i = 1; i <= 5; ++i) {
        a.appendBlank();
        a.put(1, Value::number(i));
        a.put(2, Value::chars(i % 2 ? "S" : "E"));
        a.put(3, Value::ofDate(makeDate(2024, 1, i)));
        a.put(4, Value::number(i * 1.5));
    }
    a.close();
    setDeletedFlag(dir / "src.dbf", 3, true);

    ASSERT_TRUE(engine.open(dir / "src"));
    WorkArea& s = engine.current();
    s.goTo(2);
    // The list sets the new field order; names are trimmed and matched in any letter case, and
    // unknown ones are skipped. The condition keeps rows 1, 3 and 5, row 1 included although the
    // area stands on record 2.
    s.copyTo(dir.path() + "\\out", {" MQuant ", "nosuch", "pcod", "MDATA"}, "mfges = \"S\"");
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(s.recNo(), 6);
    EXPECT_EQ(engine.currentNumber(), 1);

    ASSERT_TRUE(engine.open(dir / "out", OpenOptions{.alias = "OUT"}));
    WorkArea& c = engine.current();
    const auto rows = c.structure();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "MQUANT");
    EXPECT_EQ(rows[0].length, 10);
    EXPECT_EQ(rows[0].decimals, 3);
    EXPECT_EQ(rows[1].name, "PCOD");
    EXPECT_EQ(rows[2].type, "D");
    std::vector<std::tuple<double, double, bool>> got;
    for (c.goTop(); !c.eof(); c.skip()) got.push_back({c.getNumber(2), c.getNumber(1), c.deleted()});
    EXPECT_EQ(got, (std::vector<std::tuple<double, double, bool>>{{1, 1.5, false}, {3, 4.5, true}, {5, 7.5, false}}));
    // The record count in the header, at byte 4, includes the row copied as deleted.
    EXPECT_EQ(le32(readFile(dir / "out.dbf"), 4), 3u);

    // A target that cannot be created.
    EXPECT_RUNTIME_ERROR(engine.selectAlias("SRC").copyTo(dir / "no/dir/x", {"pcod"}, ""), "DBFCDX", 1004);
}

// Which records a copy visits and what the condition sees of each: in record
// order (the table's buffers walked a run at a time) the record number, in
// index order the order's; the first fields in their order are copied as
// the record's first bytes, deletion flag included.
TEST(Copy, RecordAndIndexOrderAndTheRecordNumberTheConditionSees) {
    TempDir dir;
    Engine engine;
    engine.create(dir / "src", {field("pcod", 'N', 6), field("mfges", 'C', 1), field("extra", 'C', 200)});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "src", o));
    WorkArea& a = engine.current();
    const int rows = 3000;  // records over several read-ahead blocks
    for (int i = 1; i <= rows; ++i) {
        a.appendBlank();
        a.put(1, Value::number(rows + 1 - i));
        a.put(2, Value::chars(i % 3 ? "S" : "E"));
        a.put(3, Value::chars("x"));
    }
    a.close();
    setDeletedFlag(dir / "src.dbf", 7, true);

    const auto copied = [&](const std::string& name) {
        EXPECT_TRUE(engine.open(dir / name, OpenOptions{.alias = "OUT"}));
        std::vector<std::pair<double, bool>> got;
        WorkArea& c = engine.current();
        for (c.goTop(); !c.eof(); c.skip()) got.push_back({c.getNumber(1), c.deleted()});
        c.close();
        return got;
    };
    std::vector<std::pair<double, bool>> expected;
    for (int i = 1; i <= rows; ++i)
        if (i % 3 && i % 5 != 0) expected.push_back({rows + 1 - i, i == 7});

    ASSERT_TRUE(engine.open(dir / "src", OpenOptions{.alias = "SRC"}));
    engine.selectAlias("SRC").copyTo(dir / "first", {"pcod", "mfges"}, "mfges = \"S\" .and. recno() % 5 <> 0");
    EXPECT_EQ(copied("first"), expected);
    EXPECT_EQ(engine.selectAlias("SRC").recNo(), rows + 1);

    // In index order (pcod ascending: the records backwards).
    engine.selectAlias("SRC").createTag(dir / "src", "pcod", "str(pcod,6)");
    engine.selectAlias("SRC").copyTo(dir / "second", {"pcod", "mfges"}, "mfges = \"S\" .and. recno() % 5 <> 0");
    std::reverse(expected.begin(), expected.end());
    EXPECT_EQ(copied("second"), expected);
}
