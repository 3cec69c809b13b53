// Index files with their tables: tag creation, the controlling order, seeks,
// keys kept right on every change, lock offsets while the production index is open.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "dbfcdx/table/verify_indexes.h"
#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

namespace {

// A ten-character key: pcod right-aligned in six places, then floja in four, so pcod 30 with floja
// 1 gives "    30   1". For numbers that are not negative, the blanks in front make text order
// agree with numeric order. The mixed case must not matter, since the fields are created as pcod
// and floja.
const char* kBalanceKey = "Str(pcod,6)+str(fLoja,4)";
// Fifteen characters: six for pcod, one for mfges and eight for the date as yyyymmdd. Within a
// product, keys therefore run by mfges first and then by day.
const char* kMovementKey = "str(pcod,6)+mfges+dtos(mData)";

// A balance-like table: pcod N 6, floja I 4, peatual N 10 2, in the given order of rows.
void makeBalance(Engine& engine, const std::string& path, const std::vector<std::pair<int, int>>& rows) {
    // One record takes 21 bytes: the deletion flag, then pcod in bytes 1 to 6, floja in 7 to 10
    // and peatual in 11 to 20. The tests that patch or read raw table bytes, or compute lock
    // offsets, depend on this layout, so a change of fields here must be carried over to them.
    engine.create(path, {field("pcod", 'N', 6), field("floja", 'I', 4), field("peatual", 'N', 10, 2)});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    o.alias = "MAKEBAL";
    engine.open(path, o);
    WorkArea& a = engine.current();
    // Rows are appended one by one, so the position in the list is the record number, which the
    // expected results below rely on.
    for (auto [p, l] : rows) {
        a.appendBlank();
        a.put(1, Value::number(p));
        a.put(2, Value::number(l));
    }
    // Closed here because the tests open the table again themselves, under another alias or mode.
    a.close();
}

// Walks the table in whatever order controls it at the moment, or in record order if none does.
// The walk leaves the area at end of file, so a test that cares about the position must move again
// afterwards.
std::vector<int64_t> recordsInOrder(WorkArea& a) {
    std::vector<int64_t> out;
    for (a.goTop(); !a.eof(); a.skip()) out.push_back(a.recNo());
    return out;
}

// The ABRA sequence: make sure the tag exists, then make it the controlling order.
void openWithTag(Engine& engine, const std::string& dir, const std::string& table, const std::string& tag,
                 const std::string& key) {
    OpenOptions o;
    o.alias = table;
    engine.open(dir + "/" + table, o);
    WorkArea& a = engine.current();
    // The file test comes first, and a tag position of 0 means the open index has no such tag.
    // Creating a tag also moves to its first key, while setOrder alone leaves the record pointer
    // where it is; the first test checks both outcomes.
    if (!exists(dir + "/" + table + ".cdx") || a.tagPosition(tag) == 0) a.createTag(dir + "/" + table, tag, key);
    a.setOrder(tag);
}

}  // namespace

TEST(Tags, MissingProductionIndexIsCreatedAndFlaggedExistingTagsAreKept) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "se_prdlj", {{30, 1}, {10, 2}, {20, 1}, {10, 1}});
    openWithTag(engine, dir.path(), "se_prdlj", "se_prdlj", kBalanceKey);
    WorkArea& a = engine.current();
    EXPECT_EQ(a.recNo(), 4);  // the lowest key: "    10   1"
    EXPECT_EQ(recordsInOrder(a), (std::vector<int64_t>{4, 2, 3, 1}));
    // Byte 28 of a DBF header holds the table flags, and bit 0 says that a production index
    // belongs to the table.
    EXPECT_EQ(uint8_t(readFile(dir / "se_prdlj.dbf")[28]) & 1, 1);
    EXPECT_TRUE(verifyIndexes(a).empty());
    engine.closeAll();

    // Existing tag: nothing created, the table stays on record 1.
    const std::string before = readFile(dir / "se_prdlj.cdx");
    openWithTag(engine, dir.path(), "se_prdlj", "se_prdlj", kBalanceKey);
    EXPECT_EQ(engine.current().recNo(), 1);
    EXPECT_EQ(engine.current().tagPosition("SE_PRDLJ"), 1);
    engine.current().skip();
    EXPECT_TRUE(engine.current().eof());  // record 1 ("    30   1") has the last key
    engine.closeAll();
    // Opening, choosing an order and skipping only read, so the index must be the same byte for
    // byte.
    EXPECT_EQ(readFile(dir / "se_prdlj.cdx"), before);

    // Another tag is added to the existing file; the first stays.
    openWithTag(engine, dir.path(), "se_prdlj", "byloja", "str(floja,4)");
    WorkArea& b = engine.current();
    EXPECT_EQ(b.tagPosition("se_prdlj"), 1);
    // Positions count from 1 in order of creation, and names match whatever their case.
    EXPECT_EQ(b.tagPosition("BYLOJA"), 2);
    EXPECT_EQ(b.tagPosition("nosuch"), 0);
    // Records 1, 3 and 4 share floja 1, and equal keys follow the record number; record 2 with
    // floja 2 comes last.
    EXPECT_EQ(recordsInOrder(b), (std::vector<int64_t>{1, 3, 4, 2}));
    b.setOrder("se_prdlj");
    EXPECT_EQ(recordsInOrder(b), (std::vector<int64_t>{4, 2, 3, 1}));
    // An unknown name leaves record order; the pointer does not move.
    b.goTo(3);
    b.setOrder("nosuch");
    EXPECT_EQ(b.recNo(), 3);
    EXPECT_EQ(recordsInOrder(b), (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_TRUE(verifyIndexes(b).empty());
}

TEST(Tags, NamelessTagsAreNamedAfterTheFileAndFileNamesFollowTheNameRules) {
    TempDir dir;
    Engine engine;
    engine.create(dir / "mem:_mov", {field("pcod", 'N', 6), field("mfges", 'C', 1), field("mdata", 'D', 8)});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "mem:_mov", o));
    WorkArea& a = engine.current();
    // The alias is taken from the part after the colon, in upper case, while the file on disk
    // keeps its full name. The nameless tag below gets the same name.
    EXPECT_EQ(a.alias(), "_MOV");
    a.appendBlank();
    a.createTag(dir / "mem:_mov", "", kMovementKey);
    EXPECT_TRUE(exists(dir / "mem:_mov.cdx"));
    EXPECT_EQ(a.tagPosition("_MOV"), 1);
    a.close();

    makeBalance(engine, dir / "se_movnf_idx", {{1, 1}, {2, 2}, {3, 3}});
    ASSERT_TRUE(engine.open(dir / "se_movnf_idx", o));
    WorkArea& b = engine.current();
    // The condition is only recorded here; the next createTag takes it up. It leaves out record 2,
    // whose floja is 2.
    ASSERT_TRUE(b.setForCondition("floja <> 2 .AND. !deleted()"));
    b.createTag(dir / "se_movnf_idx", "", "str(pcod,6)");
    // The file name has twelve characters, but a tag name holds ten, so "se_movnf_idx" is cut to
    // "se_movnf_i".
    EXPECT_EQ(b.tagPosition("se_movnf_i"), 1);
    EXPECT_EQ(recordsInOrder(b), (std::vector<int64_t>{1, 3}));
    // The recorded FOR condition was used once.
    b.createTag(dir / "se_movnf_idx", "all", "str(pcod,6)");
    EXPECT_EQ(recordsInOrder(b), (std::vector<int64_t>{1, 2, 3}));
    EXPECT_TRUE(verifyIndexes(b).empty());
    // Key and FOR texts (blanks around them not counted) may hold 510 characters together.
    const std::string key = "  str(pcod,6) ";  // 11 characters
    // Without its outer blanks the text is "floja >" (7), length - 8 blanks and "0" (1), which
    // adds up to length. The inner blanks do count, so they can pad the condition to an exact
    // size.
    auto forText = [](size_t length) {           // "floja >", blanks, "0": length characters, blanks around
        return " floja >" + std::string(length - 8, ' ') + "0 ";
    };
    // 499 characters of condition and 11 of key make exactly 510, the last size that is accepted.
    // One more, below, must raise error 1054.
    b.setForCondition(forText(510 - 11));
    b.createTag(dir / "se_movnf_idx", "at510", key);
    EXPECT_EQ(b.tagPosition("at510"), 3);
    b.setForCondition(forText(511 - 11));
    EXPECT_RUNTIME_ERROR(b.createTag(dir / "se_movnf_idx", "at511", key), "DBFCDX", 1054);
}

TEST(Seek, PartialKeysOnAFifteenCharacterKey) {
    TempDir dir;
    Engine engine;
    engine.create(dir / "mov", {field("pcod", 'N', 6), field("mfges", 'C', 1), field("mdata", 'D', 8)});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "mov", o));
    WorkArea& a = engine.current();
    // The rows are deliberately out of key order. By key the records run 5, 3, 1 (product 7), then
    // 6 (8), 2 (17) and 4 (70).
    struct Row {
        int pcod;
        const char* dir;
        int day;
    } rows[] = {{7, "S", 3}, {17, "E", 1}, {7, "E", 9}, {70, "S", 1}, {7, "E", 2}, {8, "S", 1}};
    for (const Row& r : rows) {
        a.appendBlank();
        a.put(1, Value::number(r.pcod));
        a.put(2, Value::chars(r.dir));
        a.put(3, Value::ofDate(makeDate(2024, 1, r.day)));
    }
    // A seek needs a controlling order. This has to run before createTag, which makes the new tag
    // the controlling one.
    EXPECT_RUNTIME_ERROR(a.seek("     7"), "DBFCDX", 1201);
    a.createTag(dir / "mov", "", kMovementKey);

    // A text shorter than the key matches on its leading characters and lands on the first such
    // key. Three records have product 7, and the one with "E" and the earliest day comes first.
    EXPECT_TRUE(a.seek("     7"));
    EXPECT_TRUE(a.found());
    EXPECT_EQ(a.recNo(), 5);  // "     7E20240102"
    std::vector<int64_t> seen;
    Scope whileSeven;
    // With a while condition, evaluate starts at the current record and stops at the first one
    // that fails, so the seek before it decides where the walk begins.
    whileSeven.whileCond = [&] { return a.getNumber(1) == 7; };
    a.evaluate([&] { seen.push_back(a.recNo()); }, whileSeven);
    EXPECT_EQ(seen, (std::vector<int64_t>{5, 3, 1}));
    EXPECT_EQ(a.recNo(), 6);  // product 8 stopped the walk

    EXPECT_TRUE(a.seek("     7S"));
    EXPECT_EQ(a.recNo(), 1);
    EXPECT_TRUE(a.seek("    17E20240101 and more"));  // cut to the key length
    EXPECT_EQ(a.recNo(), 2);

    EXPECT_FALSE(a.seek("     9"));
    EXPECT_FALSE(a.found());
    EXPECT_TRUE(a.eof());
    // After a failed seek the area stands past the last record: six records give record number 7.
    // Fields there read as blanks of their type, 0 for pcod and one blank for mfges.
    EXPECT_EQ(a.recNo(), 7);
    EXPECT_EQ(a.getNumber(1), 0);
    EXPECT_EQ(a.getChars(2), " ");
    seen.clear();
    a.evaluate([&] { seen.push_back(a.recNo()); }, whileSeven);
    EXPECT_TRUE(seen.empty());

    // Copy and FOR-only evaluation walk the controlling order from its first key.
    a.goTo(4);
    seen.clear();
    Scope all;
    all.forCond = [&] { return a.getChars(2) == "S"; };
    a.evaluate([&] { seen.push_back(a.recNo()); }, all);
    EXPECT_EQ(seen, (std::vector<int64_t>{1, 6, 4}));
    a.copyTo(dir / "copy", {"pcod"}, "");
    ASSERT_TRUE(engine.open(dir / "copy"));
    std::vector<double> codes;
    // The copy is opened without an order, so this reads its physical order, which must be the key
    // order of the source.
    for (WorkArea& c = engine.current(); !c.eof(); c.skip()) codes.push_back(c.getNumber(1));
    EXPECT_EQ(codes, (std::vector<double>{7, 7, 7, 8, 17, 70}));
}

TEST(Seek, NumericAndDateKeys) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "t", {{5, 1}, {-3, 2}, {12, 3}, {5, 4}});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(dir / "t", o));
    WorkArea& a = engine.current();
    a.createTag(dir / "t", "num", "pcod");
    // The key is the number itself, so -3 sorts first. As text from str(pcod,6) in byte order, "
    // -3" would fall between "     5" and "    12".
    EXPECT_EQ(recordsInOrder(a), (std::vector<int64_t>{2, 1, 4, 3}));
    EXPECT_TRUE(a.seek(5.0));
    // Records 1 and 4 both hold 5; the seek lands on the lower record number.
    EXPECT_EQ(a.recNo(), 1);
    EXPECT_FALSE(a.seek(6.0));
    // The type of the sought value must fit the key: text against a numeric key is an error, not a
    // plain miss.
    EXPECT_RUNTIME_ERROR(a.seek("5"), "DBFCDX", 1020);
    EXPECT_TRUE(verifyIndexes(a).empty());
}

TEST(KeyUpkeep, ThousandsOfAppendsAndKeyChangesKeepEveryTagRight) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {});
    OpenOptions o;
    o.alias = "BAL";
    ASSERT_TRUE(engine.open(dir / "bal", o));
    WorkArea& a = engine.current();
    a.createTag(dir / "bal", "bal", kBalanceKey);
    a.setForCondition("peatual > 0");
    a.createTag(dir / "bal", "stocked", "peatual");
    a.createTag(dir / "bal", "loja", "floja");
    // Creating a tag makes it the controlling one, so the order is set back to the tag checked at
    // the end.
    a.setOrder("bal");

    // A fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    std::map<int64_t, std::pair<int, int>> rows;  // recno -> (pcod, floja)
    for (int i = 0; i < 3000; ++i) {
        const int p = int(rng() % 500), l = int(rng() % 7);
        ASSERT_TRUE(a.appendBlank());
        a.put("pcod", Value::number(p));
        a.put("floja", Value::number(l));
        // Values run from -2 to 6. Those of 0 or less keep the record out of "stocked", so later
        // changes move records into and out of that tag as well as within it.
        a.put("peatual", Value::number(double(int(rng() % 9)) - 2));
        rows[a.recNo()] = {p, l};
        if (i % 500 == 0) a.commit();
    }
    // Key changes, FOR membership changes and changes of non-key fields, by seek and by goTo.
    for (int i = 0; i < 3000; ++i) {
        const int64_t r = 1 + int64_t(rng() % rows.size());
        a.goTo(r);
        ASSERT_TRUE(a.lockRecord());
        // Every third round changes the key of "bal"; the others touch just "stocked". The "loja"
        // keys stay as they were and must survive both.
        if (i % 3 == 0) a.put("pcod", Value::number(int(rng() % 500)));
        else a.put("peatual", Value::number(double(int(rng() % 9)) - 2));
        // Read back after the put, so the expected rows follow a pcod change and stay the same
        // otherwise.
        rows[r].first = int(a.getNumber(1));
    }
    a.unlock();
    EXPECT_EQ(verifyIndexes(a), std::vector<std::string>{});

    // The controlling order walks the records sorted by key, then record number.
    std::vector<std::pair<std::pair<int, int>, int64_t>> expected;
    // The key pair goes first and the record number second, so the plain pair comparison sorts by
    // pcod, floja and then record. This matches the text keys because both numbers are
    // non-negative and fit their widths.
    for (auto& [r, k] : rows) expected.push_back({k, r});
    std::sort(expected.begin(), expected.end());
    std::vector<int64_t> want;
    for (auto& e : expected) want.push_back(e.second);
    EXPECT_EQ(recordsInOrder(a), want);
    engine.closeAll();

    // The file is right for a fresh open too (and for the check tool's way of opening).
    OpenOptions ro;
    ro.readOnly = true;
    ASSERT_TRUE(engine.open(dir / "bal", ro));
    EXPECT_EQ(verifyIndexes(engine.current()), std::vector<std::string>{});
}

TEST(KeyUpkeep, VerifierSeesATableChangedBehindTheIndex) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {{1, 1}, {2, 1}});
    openWithTag(engine, dir.path(), "bal", "bal", kBalanceKey);
    engine.closeAll();
    std::string b = readFile(dir / "bal.dbf");
    // The two bytes at offset 8 give the header length, where record 1 starts. Byte 6 of the
    // record is the last digit of pcod, after the deletion flag and five blanks.
    b[le16(b, 8) + 6] = '9';  // pcod of record 1 becomes 9, its key stays "     1   1"
    writeFile(dir / "bal.dbf", b);
    ASSERT_TRUE(engine.open(dir / "bal"));
    // The change leaves one key missing and one stray, yet a single entry is expected for it.
    EXPECT_EQ(verifyIndexes(engine.current()).size(), 1u);
}

TEST(KeyUpkeep, ChangesOutsideKeysTakeNoIndexLock) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {{1, 1}, {2, 1}});
    openWithTag(engine, dir.path(), "bal", "bal", kBalanceKey);
    engine.closeAll();
    // Another process reads the index the whole time (holds its lock shared):
    // reading works, writing would wait.
    runChild({"hold-shared", dir / "bal.cdx", "0x7FFFFFFE", "signal", dir / "ready", "wait", dir / "release",
              "signal", dir / "ended"}, true);
    ASSERT_TRUE(waitForFile(dir / "ready"));
    ASSERT_TRUE(engine.open(dir / "bal"));
    WorkArea& a = engine.current();
    a.goTo(2);
    ASSERT_TRUE(a.lockRecord());
    a.put("peatual", Value::number(12.5));
    a.goTo(1);  // written back; would wait for the index lock if it took one
    a.commit();
    // Had the write-back waited for the write lock, the other process would have ended first.
    EXPECT_FALSE(exists(dir / "ended"));
    // Skips the header, the 21 bytes of record 1 and the 11 bytes before peatual in record 2.
    // Reading the file directly shows that the value reached the disk while the index was still
    // locked.
    EXPECT_EQ(readFile(dir / "bal.dbf").substr(le16(readFile(dir / "bal.dbf"), 8) + 21 + 11, 10), "     12.50");
    writeFile(dir / "release", "x");
}

TEST(Locks, OffsetsWhileTheProductionIndexIsOpenAsSeenByAnotherProcess) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {{1, 1}, {2, 1}, {3, 1}});
    openWithTag(engine, dir.path(), "bal", "bal", kBalanceKey);
    engine.closeAll();
    // Opening the table also opens its production index, though without a controlling order. That
    // alone moves the record locks to the offsets checked here.
    ASSERT_TRUE(engine.open(dir / "bal"));
    WorkArea& a = engine.current();
    a.goTo(3);
    ASSERT_TRUE(a.lockRecord());
    // Where record 3 would be locked with no index open: a base plus the record's own file
    // position, two records of 21 bytes past the header.
    const uint64_t column1 = 0x40000000ull + le16(readFile(dir / "bal.dbf"), 8) + 2 * 21;
    // A probe writes "0" when the offset is locked and "1" when it is free. The first offset
    // belongs to record 3, which is locked; the second belongs to record 2, which is not.
    runChild({"open-shared", dir / "bal", "probe", "0x7FFFFFFB", dir / "p1", "probe", "0x7FFFFFFC", dir / "p2",
              "probe", std::to_string(column1), dir / "p3"});
    EXPECT_EQ(readFile(dir / "p1"), "0");  // 0x7FFFFFFE - 3
    EXPECT_EQ(readFile(dir / "p2"), "1");
    EXPECT_EQ(readFile(dir / "p3"), "1");
    // The other process, with the index open too, cannot lock it either, and
    // appends after us on the second column's append lock.
    runChild({"open-shared", dir / "bal", "goto", "3", "lock", "result", dir / "r"});
    ASSERT_TRUE(a.appendBlank());
    EXPECT_EQ(a.recNo(), 4);
    ASSERT_EQ(runChild({"open-shared", dir / "bal", "append", "2"}), 0);
    // Three records, one append of ours and two by the child make six. The count must include what
    // another process added since our last access.
    EXPECT_EQ(a.recCount(), 6);
    a.unlock();
    EXPECT_EQ(verifyIndexes(a), std::vector<std::string>{});
}

TEST(OpenIndex, FirstTagGetsFocusOnlyWhenNoneHasIt) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {{3, 1}, {1, 1}, {2, 1}});
    openWithTag(engine, dir.path(), "bal", "bal", kBalanceKey);
    engine.current().createTag(dir / "bal", "loja", "str(floja,4)");
    engine.closeAll();
    ASSERT_TRUE(engine.open(dir / "bal"));
    WorkArea& a = engine.current();
    EXPECT_EQ(a.recNo(), 1);
    a.openIndex(dir / "bal");  // open already, no focus: first tag, first key
    // The first tag is "bal", and its lowest key, product 1, belongs to record 2.
    EXPECT_EQ(a.recNo(), 2);
    a.setOrder("loja");
    a.goTo(3);
    a.openIndex(dir / "bal.cdx");
    EXPECT_EQ(a.recNo(), 3);
    // All three records have floja 1, so "loja" gives record order; "bal" would have given 2, 3,
    // 1.
    EXPECT_EQ(recordsInOrder(a), (std::vector<int64_t>{1, 2, 3}));  // still "loja"
}

TEST(OpenIndex, BadIndexFilesAreFatal) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {{1, 1}});
    writeFile(dir / "bal.cdx", std::string(1024, '\0'));
    EXPECT_RUNTIME_ERROR(engine.open(dir / "bal"), "DBFCDX", 1012);
    // A failed open must not leave a half-opened table in the work area.
    EXPECT_FALSE(engine.current().used());

    // A tag whose key names a field the table no longer has.
    std::remove((dir / "bal.cdx").c_str());
    openWithTag(engine, dir.path(), "bal", "bal", kBalanceKey);
    engine.closeAll();
    // Replaces the table but leaves the index file in place, so the tag's key still names pcod and
    // floja.
    engine.create(dir / "bal", {field("other", 'C', 3)});
    try {
        engine.open(dir / "bal");
        FAIL();
    } catch (const RuntimeError& e) {
        EXPECT_NE(e.operand.find("bal.cdx, tag BAL"), std::string::npos) << e.message();
    }
    EXPECT_FALSE(engine.current().used());
    OpenOptions ro;
    ro.readOnly = true;
    // The same pair that failed above opens read-only, so the verifier can report the bad tag as
    // one entry.
    ASSERT_TRUE(engine.open(dir / "bal", ro));
    EXPECT_EQ(verifyIndexes(engine.current()).size(), 1u);
}

TEST(IndependentReader, PerlXBaseWalksATagWeKeptUpToDate) {
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {{5, 1}, {3, 1}});
    openWithTag(engine, dir.path(), "bal", "bal", kBalanceKey);
    WorkArea& a = engine.current();
    std::mt19937 rng(11);
    for (int i = 0; i < 1500; ++i) {  // several leaf pages, splits included
        ASSERT_TRUE(a.appendBlank());
        a.put("pcod", Value::number(int(rng() % 100000)));
        a.put("floja", Value::number(int(rng() % 20)));
    }
    for (int i = 0; i < 500; ++i) {
        // The two starting rows and 1500 appends give records 1 to 1502.
        a.goTo(1 + int64_t(rng() % 1502));
        ASSERT_TRUE(a.lockRecord());
        a.put("pcod", Value::number(int(rng() % 100000)));
    }
    a.unlock();
    std::string ours;
    for (a.goTop(); !a.eof(); a.skip()) {
        char key[16];
        // Rebuilds the text of kBalanceKey from the fields: ten characters and the end mark fit
        // the buffer. The lines must have the same form as the Perl script's output, since the two
        // are compared as whole texts.
        std::snprintf(key, sizeof key, "%6d%4d", int(a.getNumber(1)), int(a.getNumber(2)));
        ours += std::string(key) + "|" + std::to_string(a.recNo()) + "\n";
    }
    // Closed before the script runs, so that it reads finished files from disk.
    engine.closeAll();
    const std::string out = dir / "perl.out";
    const std::string cmd = "perl '" + std::string(ZOVA_SOURCE_DIR) + "/tools/cdx_perl_dump.pl' '" + (dir / "bal.cdx") +
                            "' BAL > '" + out + "' 2>&1";
    // Error output goes to the same file, so a failing script shows its own message here.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << readFile(out);
    EXPECT_EQ(readFile(out), ours);
}

TEST(CdxCheckTool, ReportsProblemsThroughItsExitCode) {
    const std::string tool = std::string(ZOVA_BINARY_DIR) + "/tools/cdxcheck";
    if (!exists(tool)) GTEST_SKIP() << "cdxcheck not built";
    TempDir dir;
    Engine engine;
    makeBalance(engine, dir / "bal", {{1, 1}, {2, 1}});
    openWithTag(engine, dir.path(), "bal", "bal", kBalanceKey);
    engine.closeAll();
    const std::string run = "'" + tool + "' '" + (dir / "bal.dbf") + "' > '" + (dir / "out") + "' 2>&1";
    // On POSIX, system returns a wait status with the exit code in its second byte, hence the
    // shift.
    EXPECT_EQ(std::system(run.c_str()) >> 8, 0);
    EXPECT_EQ(readFile(dir / "out"), "ok\n");
    std::string b = readFile(dir / "bal.dbf");
    b[le16(b, 8) + 6] = '9';
    writeFile(dir / "bal.dbf", b);
    EXPECT_EQ(std::system(run.c_str()) >> 8, 1);
    // One changed digit gives two findings: the key the record now needs is not in the tag, and
    // the old key still points to the record.
    EXPECT_EQ(readFile(dir / "out"),
              "bal.cdx tag BAL: 1 key missing (record 1, key \"     9   1\")\n"
              "bal.cdx tag BAL: 1 stray key (record 1, key \"     1   1\")\n");
}
