// Opening a table with its tag, and the record-to-map copies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "child_run.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "zova_divavizurov/table_routines.h"

namespace {

using dbfcdx::Value;

// Gives each test an empty directory and an engine that opens tables shared unless a test asks
// otherwise. Tests reopen tables by the same path, so makeTable closes everything it opened.
class TableRoutines : public ::testing::Test {
protected:
    void SetUp() override {
        engine.setDefaultExclusive(false);
        dir_ = dir.path().string() + "/";
    }
    void TearDown() override { engine.closeAll(); }

    // Table "t" with codes 30, 10, 20 in record order.
    void makeTable() {
        engine.create(dir_ + "t", {{"code", 'N', 6, 0}, {"name", 'C', 10, 0}});
        engine.open(dir_ + "t");
        auto& area = engine.current();
        // The codes are out of order on purpose: key order is record 2, 3, 1, so a test can tell
        // it from record order.
        for (int code : {30, 10, 20}) {
            area.appendBlank();
            area.put("code", Value::number(code));
        }
        engine.closeAll();
    }
    bool headerSaysIndexed() {
        std::ifstream in(dir_ + "t.dbf", std::ios::binary);
        char header[32] = {};
        in.read(header, sizeof header);
        // Bit 0 of header byte 28 is the DBF flag for a table with a production index.
        return header[28] & 1;
    }

    // Members are destroyed in reverse order, so the engine goes before the directory that holds
    // its tables.
    TempDir dir;
    std::string dir_;
    dbfcdx::Engine engine;
};

TEST_F(TableRoutines, OpenTableCreatesTheMissingIndexWithItsTag) {
    makeTable();
    zova::openTable(engine, dir_, "t", "", "bycode", "str(code,6)");
    auto& area = engine.current();
    // With an empty alias argument the area takes the table's name in upper case.
    EXPECT_EQ(area.alias(), "T");
    EXPECT_EQ(area.tagPosition("BYCODE"), 1);
    // Creating the tag leaves the area on the first key, code 10 in record 2. str(code,6) pads on
    // the left, so the text keys sort as the numbers do.
    EXPECT_EQ(area.recNo(), 2);  // the lowest key
    area.skip();
    EXPECT_EQ(area.recNo(), 3);  // the tag is the controlling order
    EXPECT_TRUE(headerSaysIndexed());
}

TEST_F(TableRoutines, OpenTableAddsATagAndKeepsTheOthers) {
    makeTable();
    zova::openTable(engine, dir_, "t", "", "byname", "name");
    engine.closeAll();

    zova::openTable(engine, dir_, "t", "", "bycode", "str(code,6)");
    auto& area = engine.current();
    // The tag made first keeps position 1 and the new one goes behind it.
    EXPECT_EQ(area.tagPosition("byname"), 1);
    EXPECT_EQ(area.tagPosition("bycode"), 2);
    EXPECT_EQ(area.recNo(), 2);
    engine.closeAll();

    // Both tags there: nothing created, the table stays on record 1.
    zova::openTable(engine, dir_, "t", "tt", "bycode", "not even compiled");
    auto& again = engine.current();
    EXPECT_EQ(engine.findAlias("tt"), &again);
    EXPECT_EQ(again.recNo(), 1);
    // The seek key must have the padded six-character form of the tag expression. Finding it also
    // shows that the existing tag became the controlling order, although the expression passed
    // this time was unusable.
    EXPECT_TRUE(again.seek("    20"));
    EXPECT_EQ(again.recNo(), 3);
}

TEST_F(TableRoutines, OpenTableOnATableHeldElsewhere) {
    makeTable();
    dbfcdx::OpenOptions exclusive;
    exclusive.alias = "holder";
    exclusive.mode = dbfcdx::OpenMode::Exclusive;
    // Holding the table under another alias makes the next open of it fail, even within the same
    // engine.
    ASSERT_TRUE(engine.open(dir_ + "t", exclusive));

    // Without a tag the failure is quiet: an empty work area.
    zova::openTable(engine, dir_, "t", "plain");
    // The failed open raises nothing, so a caller has to look at netErr() or used() to notice it.
    EXPECT_FALSE(engine.current().used());
    EXPECT_EQ(engine.current().recCount(), 0);
    EXPECT_TRUE(engine.current().eof());
    EXPECT_TRUE(engine.netErr());

    // With a tag the index work finds no table.
    try {
        zova::openTable(engine, dir_, "t", "tagged", "bycode", "str(code,6)");
        FAIL() << "no error";
    } catch (const dbfcdx::RuntimeError& e) {
        // The open itself still fails quietly. The error comes from the index step, which needs a
        // table in the current area.
        EXPECT_EQ(e.subsystem + "/" + std::to_string(e.code), "DBCMD/2001");
    }
}

TEST_F(TableRoutines, RecordToMapAndBack) {
    // One field of each kind the copy treats differently: a number, a text and a timestamp.
    engine.create(dir_ + "qb_sync", {{"floja", 'I', 4, 0}, {"diretorio", 'C', 50, 0}, {"fdataref", '@', 8, 0}});
    zova::openTable(engine, dir_, "qb_sync", "");
    auto& area = engine.current();
    area.appendBlank();  // locked by the append

    zova::RecordMap blank = zova::recordToMap(area, "blank");
    ASSERT_EQ(blank.items().size(), 3u);
    EXPECT_EQ(blank.items()[0].first, "FLOJA");
    EXPECT_EQ(blank.items()[0].second.type, dbfcdx::ValueType::Numeric);
    // A blank text keeps the full field width of 50 rather than becoming an empty string.
    EXPECT_EQ(blank.items()[1].second.str, std::string(50, ' '));
    EXPECT_EQ(blank.items()[2].first, "FDATAREF");
    EXPECT_EQ(blank.items()[2].second.type, dbfcdx::ValueType::Numeric);  // every other type gives 0

    zova::RecordMap lower;
    // Map keys are the upper case field names that recordToMap produces, so "floja" matches no
    // field and the record keeps its 0.
    lower["floja"] = Value::number(9);
    zova::mapToRecord(area, lower);  // keys compared exactly: nothing written
    EXPECT_EQ(area.get("floja").num, 0);

    zova::RecordMap map = zova::recordToMap(area);
    *map.find("FLOJA") = Value::number(7);
    map["DIRETORIO"] = Value::chars("loja7\\");
    map["OUTRO"] = Value::number(1);  // names no field: ignored
    zova::mapToRecord(area, map);
    EXPECT_EQ(area.get("floja").num, 7);
    // "loja7\" has 6 characters and the field 50, so 44 blanks come back with it. A caller that
    // needs the bare path has to trim it.
    EXPECT_EQ(zova::recordToMap(area, "get").items()[1].second.str, "loja7\\" + std::string(44, ' '));
    EXPECT_TRUE(zova::recordToMap(area, "initial").items()[0].second.num == 0);  // a mode beginning with "init"

    engine.closeAll();
    // An area without a table gives an empty map instead of an error.
    EXPECT_TRUE(zova::recordToMap(engine.current()).items().empty());
}

}  // namespace
