// Work areas, aliases, opening (quiet and fatal failures), drop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

namespace {
// With newArea false the table opens in the current area, and the one open there is closed first.
OpenOptions named(const std::string& alias, bool newArea = true) {
    OpenOptions o;
    o.alias = alias;
    o.newArea = newArea;
    return o;
}
}  // namespace

TEST(WorkAreas, AliasesAreDerivedFromTheBaseNameOrGiven) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "qb_sync", 1);
    makeNumbered(engine, dir / "_mov", 1);
    makeNumbered(engine, dir / "other", 1);
    EXPECT_TRUE(engine.open(dir / "qb_sync"));
    EXPECT_EQ(engine.current().alias(), "QB_SYNC");
    // The alias is upper-cased, but the file name keeps its case and gains the extension.
    EXPECT_EQ(engine.current().fileName(), dir / "qb_sync.dbf");
    // "\" and ":" end the directory part as well as "/".
    EXPECT_TRUE(engine.open(dir.path() + "\\_mov"));
    EXPECT_EQ(engine.current().alias(), "_MOV");
    EXPECT_EQ(engine.currentNumber(), 2);
    EXPECT_TRUE(engine.open(dir / "other.dbf", named("se_Prdlj")));
    EXPECT_EQ(engine.current().alias(), "SE_PRDLJ");

    EXPECT_EQ(engine.selectAlias("qb_SYNC").number(), 1);
    EXPECT_EQ(engine.currentNumber(), 1);
    // Unlike selectAlias, area() just looks the alias up: area 1 stays current.
    EXPECT_EQ(engine.area("se_prdlj").number(), 3);
    EXPECT_EQ(engine.currentNumber(), 1);
    try {
        engine.selectAlias("nothere");
        FAIL();
    } catch (const RuntimeError& e) {
        // The message repeats the alias as the caller typed it, not upper-cased.
        EXPECT_EQ(e.message(), "Error BASE/1002  Alias does not exist: nothere");
        EXPECT_TRUE(e.canRetry);
    }

    // The lowest free work area is taken; closeAll leaves area 1 current.
    engine.select(2).close();
    // Areas 1 and 3 are in use and 2 has just been freed, so the table goes into 2 and not 4.
    EXPECT_TRUE(engine.open(dir / "_mov", named("again")));
    EXPECT_EQ(engine.currentNumber(), 2);
    engine.closeAll();
    EXPECT_EQ(engine.currentNumber(), 1);
    EXPECT_FALSE(engine.current().used());
    EXPECT_EQ(engine.findAlias("QB_SYNC"), nullptr);
}

// Names of fields, aliases and tags, and the words of expressions, match in
// any letter case, every letter of the alphabet included.
TEST(WorkAreas, NamesMatchInAnyLetterCase) {
    TempDir dir;
    Engine engine;
    // The three names together hold all 26 letters, so a fault in case folding at either end of
    // the alphabet shows up.
    engine.create(dir / "zoo", {field("abcdefghij", 'N', 4), field("klmnopqrst", 'C', 3), field("uvwxyz", 'C', 3)});
    OpenOptions o = named("zz_top");
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "zoo", o));
    WorkArea& a = engine.current();
    EXPECT_EQ(a.alias(), "ZZ_TOP");
    // Comparing addresses proves that this is the same area, not another with an equal alias.
    EXPECT_EQ(&engine.area("Zz_ToP"), &a);
    EXPECT_EQ(a.fieldDesc(3).name, "UVWXYZ");
    EXPECT_EQ(a.fieldPos("ABCDEFGHIJ"), 1);
    EXPECT_EQ(a.fieldPos("KlMnOpQrSt"), 2);
    EXPECT_EQ(a.fieldPos("uVwXyZ"), 3);
    ASSERT_TRUE(a.appendBlank());
    a.put("ABCDEFGHIJ", Value::number(7));
    a.put("uvwxYZ", Value::chars("xyz"));
    // UPPER gives "XYZ", lower gives "wxyz", and IIF gives "y" because 7 > 6 and .t. both hold.
    EXPECT_EQ(a.compile("UPPER(Uvwxyz) + lower('WXYZ') + IIF(abcdefghij > 6 .AnD. .t., 'y', 'n')")->evaluate().str,
              "XYZwxyzy");
    a.createTag(dir / "zoo", "zkey", "uvwxyz");
    EXPECT_EQ(a.tagPosition("ZKEY"), 1);
    EXPECT_EQ(a.tagPosition("zKeY"), 1);
    a.setOrder("Zkey");
    // The start of a key is enough: "xy" finds the record with "xyz".
    EXPECT_TRUE(a.seek("xy"));
}

TEST(WorkAreas, BadOrTakenAliasesAreFatalAndLeaveNothingOpen) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 1);
    ASSERT_TRUE(engine.open(dir / "t"));
    // A malformed alias gives 1010 and a taken one 1011; code 0 marks an alias that must be
    // accepted. The letters b, K and m count as taken although no open table bears them, while L
    // is free to use.
    struct Case {
        const char* alias;
        int code;
    } cases[] = {{"1abc", 1010}, {"a-b", 1010}, {"a b", 1010}, {"t", 1011}, {"T", 1011},
                 {"b", 1011},    {"K", 1011},   {"m", 1011},   {"L", 0},    {"_x9", 0}};
    for (const Case& c : cases) {
        if (c.code == 0) {
            EXPECT_TRUE(engine.open(dir / "t", named(c.alias))) << c.alias;
            continue;
        }
        EXPECT_RUNTIME_ERROR(engine.open(dir / "t", named(c.alias)), "DBCMD", c.code);
        // The refused open must leave the current area empty, not with the table open under some
        // other alias.
        EXPECT_FALSE(engine.current().used()) << c.alias;
    }
    // A derived alias counts too: "1st.dbf" cannot be an alias.
    makeNumbered(engine, dir / "1st", 1);
    EXPECT_RUNTIME_ERROR(engine.open(dir / "1st"), "DBCMD", 1010);
}

TEST(WorkAreas, EmptyAreaReadsAsEmptyTableAndRefusesActions) {
    Engine engine;
    WorkArea& a = engine.current();
    EXPECT_EQ(a.recCount(), 0);
    EXPECT_EQ(a.recNo(), 0);
    EXPECT_TRUE(a.eof());
    EXPECT_FALSE(a.deleted());
    EXPECT_EQ(a.get(1).type, ValueType::Nil);
    EXPECT_TRUE(a.structure().empty());
    // A condition set without a table is refused by the return value, not by an error.
    EXPECT_FALSE(a.setForCondition("x > 1"));
    // Wrapping the calls in lambdas delays them until the loop, where each one throws inside the
    // macro that expects it.
    const std::function<void()> acts[] = {
        [&] { a.goTo(1); },        [&] { a.goTop(); },        [&] { a.skip(); },
        [&] { a.seek("x"); },      [&] { a.lockRecord(); },   [&] { a.appendBlank(); },
        [&] { a.commit(); },       [&] { a.unlock(); },       [&] { a.evaluate([] {}, Scope{}); },
        [&] { a.copyTo("x", {}, ""); }, [&] { a.tagPosition("x"); }, [&] { a.createTag("x", "x", "1"); },
    };
    for (const auto& act : acts) EXPECT_RUNTIME_ERROR(act(), "DBCMD", 2001);
}

TEST(Open, MissingTableIsFatalWithTheFileName) {
    TempDir dir;
    Engine engine;
    try {
        engine.open(dir.path() + "\\se_prdlj");
        FAIL();
    } catch (const RuntimeError& e) {
        // The path is reported as given, backslash included, with just the extension added.
        EXPECT_EQ(e.message(), "Error DBFCDX/1001  Open error: " + dir.path() + "\\se_prdlj.dbf");
        // 2 is the system's code for a file that was not found.
        EXPECT_EQ(e.osCode, 2);
    }
    EXPECT_FALSE(engine.current().used());
}

TEST(Open, SharingConflictIsQuietAndLeavesTheNewAreaCurrentAndEmpty) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    makeNumbered(engine, dir / "u", 3);
    OpenOptions excl;
    excl.mode = OpenMode::Exclusive;
    excl.alias = "HOLDER";
    ASSERT_TRUE(engine.open(dir / "t", excl));

    // Shared and exclusive opens of a table held exclusively (here by another work area).
    EXPECT_FALSE(engine.open(dir / "t"));
    EXPECT_TRUE(engine.netErr());
    // The open had already moved to a new area when it failed, and it does not go back to area 1.
    EXPECT_EQ(engine.currentNumber(), 2);
    EXPECT_FALSE(engine.current().used());
    EXPECT_EQ(engine.current().recCount(), 0);
    EXPECT_TRUE(engine.current().eof());

    // Opening into the current area closes its table, also when the new open fails.
    ASSERT_TRUE(engine.open(dir / "u"));
    // A successful open clears the flag left by the failed one.
    EXPECT_FALSE(engine.netErr());
    const int area = engine.currentNumber();
    EXPECT_FALSE(engine.open(dir / "t", named("", false)));
    EXPECT_EQ(engine.currentNumber(), area);
    EXPECT_FALSE(engine.current().used());
    // U was closed before the open of "t" was tried, so the failure leaves neither table in this
    // area.
    EXPECT_EQ(engine.findAlias("U"), nullptr);
}

TEST(Open, TableHeldExclusivelyByAnotherProcessIsNotOpened) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    // The child holds the table until "release" appears, so it has to run in the background;
    // "ready" tells that its open is done.
    runChild({"open-excl", dir / "t", "signal", dir / "ready", "wait", dir / "release"}, true);
    ASSERT_TRUE(waitForFile(dir / "ready"));
    EXPECT_FALSE(engine.open(dir / "t"));
    EXPECT_TRUE(engine.netErr());
    EXPECT_FALSE(engine.current().used());
    // The child lets go some time after this file appears. The loop below therefore retries up to
    // 300 times, 10 ms apart, about three seconds in all, and reuses the current area for each
    // try.
    writeFile(dir / "release", "x");
    // And the other way round: our shared open keeps another process's exclusive open out.
    for (int i = 0; i < 300 && !engine.open(dir / "t", named("", false)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop ends on success as well as when the tries run out; this tells the two apart.
    ASSERT_TRUE(engine.current().used());
    runChild({"open-excl", dir / "t", "result", dir / "result"});
    EXPECT_EQ(readFile(dir / "result"), "netErr");
}

TEST(Drop, DeletesTableMemoAndIndexOnlyWhenTheTableExists) {
    TempDir dir;
    Engine engine;
    // An index with no table beside it: drop must return false and leave the file alone.
    writeFile(dir / "gone.cdx", std::string(2048, 'x'));
    EXPECT_FALSE(engine.drop(dir / "gone"));
    EXPECT_TRUE(exists(dir / "gone.cdx"));

    makeNumbered(engine, dir / "t", 1);
    // The contents are not a real memo or index, because drop goes by the file names.
    writeFile(dir / "t.fpt", "memo");
    writeFile(dir / "t.cdx", std::string(2048, 'x'));
    writeFile(dir / "t.ntx", "keep");
    EXPECT_TRUE(engine.drop(dir.path() + "\\t"));
    EXPECT_FALSE(exists(dir / "t.dbf"));
    EXPECT_FALSE(exists(dir / "t.fpt"));
    EXPECT_FALSE(exists(dir / "t.cdx"));
    // An .ntx file of the same base name is not part of what drop removes.
    EXPECT_TRUE(exists(dir / "t.ntx"));
}
