// Record locks, appends, commit and close in shared and exclusive tables,
// with a second process on the other side where it matters.
#include <gtest/gtest.h>

#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

namespace {
// A record's lock is on the byte at this base plus the record's offset in the file, not on the
// record itself. Record 3 of a table with a 97-byte header and 17-byte records locks at base + 97
// + 2 * 17 = 0x40000083.
constexpr uint64_t kRecordLockBase = 0x40000000;
// The child process takes its offsets as text. The cast makes the argument match %llx whatever
// type uint64_t is on the platform.
std::string hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
    return buf;
}
}  // namespace

TEST(Locks, WritesInASharedTableNeedTheRecordLock) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 3);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(2);
    try {
        a.put(2, Value::chars("x"));
        FAIL();
    } catch (const RuntimeError& e) {
        // The whole text is compared once, down to the .dbf path; the macro used further on takes
        // just the subsystem and the code.
        EXPECT_EQ(e.message(), "Error DBFCDX/1022  Lock required: " + (dir / "t.dbf"));
    }
    ASSERT_TRUE(a.lockRecord());
    a.put(2, Value::chars("two"));
    // A new lock releases the previous one: record 2 is written back and no longer writable.
    a.goTo(3);
    ASSERT_TRUE(a.lockRecord());
    a.goTo(2);
    // The field is 10 wide, so "two" reads back padded with seven blanks.
    EXPECT_EQ(a.getChars(2), "two       ");
    EXPECT_RUNTIME_ERROR(a.put(2, Value::chars("y")), "DBFCDX", 1022);
    // Past the last record a write does nothing, locked or not.
    a.goTo(99);
    EXPECT_TRUE(a.eof());
    // A goTo past the end of 3 records lands on the record after the last, number 4, and not on
    // 99.
    EXPECT_EQ(a.recNo(), 4);
    a.put(2, Value::chars("z"));
    // Read-only tables refuse writes.
    OpenOptions ro;
    ro.readOnly = true;
    // The first open still holds the alias T, so this second open of the same table needs another
    // one.
    ro.alias = "RO";
    ASSERT_TRUE(engine.open(dir / "t", ro));
    // This area holds no lock either, yet the error is 1025 and not 1022: being read-only is what
    // gets reported.
    EXPECT_RUNTIME_ERROR(engine.current().put(2, Value::chars("x")), "DBFCDX", 1025);
}

TEST(Locks, RecordHeldByAnotherProcessFailsAtOnce) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 5);
    // The child locks record 3, creates "ready" and then keeps the lock until "release" appears.
    // The final true runs it in the background; waiting here for its end would block forever.
    runChild({"open-shared", dir / "t", "goto", "3", "lock", "signal", dir / "ready", "wait", dir / "release"}, true);
    ASSERT_TRUE(waitForFile(dir / "ready"));
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(2);
    EXPECT_TRUE(a.lockRecord());
    a.goTo(3);
    EXPECT_FALSE(a.lockRecord());
    // A refused lock leaves the record as unwritable as if no lock had been asked for.
    EXPECT_RUNTIME_ERROR(a.put(2, Value::chars("x")), "DBFCDX", 1022);
    writeFile(dir / "release", "x");
}

TEST(Locks, OffsetsOfTheTableWithoutProductionIndexAsSeenByAnotherProcess) {
    TempDir dir;
    Engine engine;
    // The header is 32 bytes, 32 for each of the two fields and 1 terminator; a record is the
    // delete flag, a 6-wide number and 10 characters.
    makeNumbered(engine, dir / "t", 5);  // header 97 bytes, records of 17
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(3);
    ASSERT_TRUE(a.lockRecord());
    const uint64_t rec3 = kRecordLockBase + 97 + 2 * 17;
    // A probe writes "0" to its file when the byte is held and "1" when it is free.
    runChild({"open-shared", dir / "t", "probe", hex(rec3), dir / "p1", "probe", hex(rec3 + 1), dir / "p2",
              "probe", hex(kRecordLockBase), dir / "p3"});
    EXPECT_EQ(readFile(dir / "p1"), "0");
    // The byte after the lock and the base itself are both free, so the lock covers one byte and
    // not the record's 17.
    EXPECT_EQ(readFile(dir / "p2"), "1");
    EXPECT_EQ(readFile(dir / "p3"), "1");
    a.unlock();
    runChild({"open-shared", dir / "t", "probe", hex(rec3), dir / "p4"});
    EXPECT_EQ(readFile(dir / "p4"), "1");
}

TEST(Locks, ExclusiveTablesLockNothing) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 2);
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "t", o));
    engine.current().goTo(1);
    // The call still reports success, so code written for shared tables runs unchanged on an
    // exclusive one.
    EXPECT_TRUE(engine.current().lockRecord());
    engine.current().put(1, Value::number(42));
    // Closing comes first because a shared open is refused while the table is held exclusively; it
    // also brings the 42 to the file.
    engine.current().close();
    ASSERT_TRUE(engine.open(dir / "t"));
    EXPECT_EQ(engine.current().getNumber(1), 42);
}

TEST(Append, SharedAppendWritesRecordAndHeaderCountAtOnce) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 2);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(1);
    ASSERT_TRUE(a.lockRecord());
    ASSERT_TRUE(a.appendBlank());
    EXPECT_FALSE(engine.netErr());
    EXPECT_EQ(a.recNo(), 3);
    EXPECT_EQ(a.getChars(2), std::string(10, ' '));
    // Read before any commit: the append alone must have put the record and the new count in the
    // file.
    const std::string b = readFile(dir / "t.dbf");
    EXPECT_EQ(le32(b, 4), 3u);
    // Header, three records and the end mark 0x1A: 97 + 51 + 1 = 149 bytes.
    EXPECT_EQ(b.size(), size_t(97 + 3 * 17 + 1));
    EXPECT_EQ(b.substr(97 + 2 * 17), std::string(17, ' ') + "\x1A");
    // The new record is locked and writable; record 1's lock went.
    a.put(2, Value::chars("new"));
    a.goTo(1);
    EXPECT_RUNTIME_ERROR(a.put(2, Value::chars("x")), "DBFCDX", 1022);
    a.commit();
    // Record 3 starts at 97 + 2 * 17 = 131; 7 more bytes skip the delete flag and the number.
    EXPECT_EQ(readFile(dir / "t.dbf").substr(97 + 2 * 17 + 7, 3), "new");
}

TEST(Append, RowsAppendedByAnotherProcessCountAtOnce) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 2);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(2);
    EXPECT_EQ(a.recCount(), 2);
    ASSERT_EQ(runChild({"open-shared", dir / "t", "append", "3"}), 0);
    // The count follows the file without any move in this area, which still stands on record 2.
    EXPECT_EQ(a.recCount(), 5);
    // With the count of 2 seen at first, this step would end at eof; it must find the child's
    // first row instead.
    a.skip();
    EXPECT_EQ(a.recNo(), 3);
    EXPECT_EQ(a.getNumber(1), 1001);
    a.goTo(5);
    EXPECT_EQ(a.getNumber(1), 1003);
    // Our append follows theirs.
    ASSERT_TRUE(a.appendBlank());
    EXPECT_EQ(a.recNo(), 6);
}

TEST(Append, RefusedLockOfTheNewRecordAddsNothing) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 2);
    // Another process holds the lock of record 3, the one our append would add.
    runChild({"open-shared", dir / "t", "goto", "3", "lock", "signal", dir / "ready", "wait", dir / "release"}, true);
    ASSERT_TRUE(waitForFile(dir / "ready"));
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(2);
    ASSERT_TRUE(a.lockRecord());
    EXPECT_FALSE(a.appendBlank());
    EXPECT_TRUE(engine.netErr());
    // The failed append leaves the area where it was, not on the blank record past the end.
    EXPECT_EQ(a.recNo(), 2);
    EXPECT_EQ(a.recCount(), 2);
    EXPECT_RUNTIME_ERROR(a.put(2, Value::chars("x")), "DBFCDX", 1022);  // its lock was released first
    writeFile(dir / "release", "x");
    EXPECT_EQ(readFile(dir / "t.dbf").size(), size_t(97 + 2 * 17 + 1));
}

TEST(Append, ExclusiveAppendsReachTheFileAndHeaderByClose) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 0);
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "t", o));
    WorkArea& a = engine.current();
    const int n = 20000;  // more than one tail block
    for (int i = 1; i <= n; ++i) {
        a.appendBlank();
        // The modulo keeps the value within the 6 digits of the field.
        a.put(1, Value::number(i % 1000000));
    }
    EXPECT_EQ(a.recCount(), n);
    a.goTo(7);
    EXPECT_EQ(a.getNumber(1), 7);
    a.goTo(n);
    EXPECT_EQ(a.getNumber(1), n);
    // Record n is changed again after the area has left it and come back, so close must also write
    // this late change.
    a.put(2, Value::chars("last"));
    a.close();
    const std::string b = readFile(dir / "t.dbf");
    EXPECT_EQ(le32(b, 4), uint32_t(n));
    // An ASSERT, since the substr below would throw on a file that is too short.
    ASSERT_EQ(b.size(), size_t(97 + n * 17 + 1));
    EXPECT_EQ(b.substr(97 + (n - 1) * 17, 17), "  20000last      ");
    EXPECT_EQ(b.back(), '\x1A');
}

TEST(Commit, WritesThePendingChangeKeepsLocksAndCloseRewritesTheHeader) {
    TempDir dir;
    Engine engine;
    makeNumbered(engine, dir / "t", 2);
    std::string b = readFile(dir / "t.dbf");
    // Byte 1 of a DBF header is the year of the last update, counted from 1900, so 90 means 1990.
    // It is set before the open so that the header rewritten by close shows.
    b[1] = 90;  // an old date of last update
    writeFile(dir / "t.dbf", b);
    ASSERT_TRUE(engine.open(dir / "t"));
    WorkArea& a = engine.current();
    a.goTo(1);
    ASSERT_TRUE(a.lockRecord());
    a.put(1, Value::number(77));
    // The + 1 skips the delete flag in front of the number.
    EXPECT_EQ(readFile(dir / "t.dbf").substr(97 + 1, 6), "     1");  // still in the buffer
    a.commit();
    EXPECT_EQ(readFile(dir / "t.dbf").substr(97 + 1, 6), "    77");
    a.put(1, Value::number(78));  // the lock survived the commit
    a.close();
    b = readFile(dir / "t.dbf");
    EXPECT_EQ(b.substr(97 + 1, 6), "    78");
    EXPECT_NE(uint8_t(b[1]), 90);
}
