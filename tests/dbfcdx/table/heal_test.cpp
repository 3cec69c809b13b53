// Checking and mending what an interrupted writer leaves in a table and its
// production index: appends cut short, missing and stray keys, damaged tag
// trees, header counts and partial records; rows held twice reported only;
// another program's record lock respected; a mend that cannot write refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dbfcdx/cdx/cdx_file.h"
#include "dbfcdx/heal.h"
#include "dbfcdx/table/verify_indexes.h"
#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

namespace {

constexpr size_t kHeaderLength = 32 + 3 * 32 + 1;  // three fields
constexpr size_t kRecordLength = 1 + 6 + 4 + 9;
const std::string kBlankKey = "     0   0";  // Str(0,6)+str(0,4)

using Row = std::array<double, 3>;  // pcod, floja, qty

// A balance table as the program keeps it, with its lookup tag SE_PRDLJ and
// two tags of other programs: STOCKED (FOR qty > 0, which a blank row fails)
// and BYSTORE (FOR qty >= 0, which a blank row passes).
void makeBalance(const std::string& path, const std::vector<Row>& rows) {
    Engine engine;
    engine.create(path, {field("pcod", 'N', 6), field("floja", 'N', 4), field("qty", 'N', 9, 2)});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(path, o));
    WorkArea& a = engine.current();
    for (const Row& r : rows) {
        a.appendBlank();
        for (int i = 0; i < 3; ++i) a.put(i + 1, Value::number(r[size_t(i)]));
    }
    a.createTag(path, "se_prdlj", "Str(pcod,6)+str(fLoja,4)");
    a.setForCondition("qty > 0");
    a.createTag(path, "stocked", "pcod");
    a.setForCondition("qty >= 0");
    a.createTag(path, "bystore", "str(floja,4)+str(pcod,6)");
    engine.closeAll();
}

const std::vector<Row> kRows = {{419, 1, 5}, {7, 2, 0}, {12, 1, 3.5}};

// The bytes an append leaves when it is cut short after the blank record and
// its header count reached the file, before its fields and keys did.
void appendBlankRowRaw(const std::string& dbf) {
    std::string bytes = readFile(dbf);
    ASSERT_EQ(bytes.back(), '\x1A');
    bytes.pop_back();
    bytes += std::string(kRecordLength, ' ') + '\x1A';
    const uint32_t count = le32(bytes, 4) + 1;
    for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = char(count >> (8 * i));
    writeFile(dbf, bytes);
}

// A whole row of the given bytes added after the last, its header count
// raised: what a power cut leaves when the count reached the disk and the
// append's own write did not (zero bytes), or only part of it did.
void appendRowRaw(const std::string& dbf, const std::string& row) {
    ASSERT_EQ(row.size(), kRecordLength);
    std::string bytes = readFile(dbf);
    ASSERT_EQ(bytes.back(), '\x1A');
    bytes.pop_back();
    bytes += row + '\x1A';
    const uint32_t count = le32(bytes, 4) + 1;
    for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = char(count >> (8 * i));
    writeFile(dbf, bytes);
}

// An index file that must open.
std::unique_ptr<CdxFile> openCdx(const std::string& cdx, platform::Share share, bool readOnly) {
    auto opened = CdxFile::open(cdx, share, readOnly);
    EXPECT_TRUE(opened.ok()) << cdx << ": DOS error " << opened.osCode();
    return opened.ok() ? std::move(*opened) : nullptr;
}

// (key, record) entries of one tag, read through the index layer.
std::vector<std::pair<std::string, uint32_t>> entriesOf(const std::string& cdx, const std::string& tag) {
    auto f = openCdx(cdx, platform::Share::Shared, true);
    std::vector<std::pair<std::string, uint32_t>> entries;
    f->lockRead();
    f->checkTag(f->findTag(tag), &entries);
    f->unlock();
    return entries;
}

bool holdsRecord(const std::vector<std::pair<std::string, uint32_t>>& entries, uint32_t n) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.second == n; });
}

// "key|recno" lines of one tag as Perl XBase (an independent reader) walks it.
std::string perlDump(const std::string& cdx, const std::string& tag, const TempDir& dir) {
    const std::string out = dir / "perl.out";
    const std::string cmd =
        "perl " ZOVA_SOURCE_DIR "/tools/cdx_perl_dump.pl '" + cdx + "' " + tag + " char > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << readFile(out);
    return readFile(out);
}

}  // namespace

TEST(Heal, AppendCutShortGetsItsKeysAndIsMarkedDeleted) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    appendBlankRowRaw(dbf);
    const std::string dbfBefore = readFile(dbf), cdxBefore = readFile(cdx);

    // A check names the row and every tag that lacks its key, and changes nothing.
    const HealReport found = healTable(dbf, false);
    EXPECT_EQ(found.repairs, (std::vector<std::string>{
                                 "se_prdlj.dbf record 4: blank row that no tag holds (an append cut short)",
                                 "se_prdlj.cdx tag SE_PRDLJ: 1 key missing (record 4, key \"     0   0\")",
                                 "se_prdlj.cdx tag BYSTORE: 1 key missing (record 4, key \"   0     0\")"}));
    EXPECT_TRUE(found.problems.empty());
    EXPECT_EQ(readFile(dbf), dbfBefore);
    EXPECT_EQ(readFile(cdx), cdxBefore);

    const HealReport mended = healTable(dbf, true);
    EXPECT_EQ(mended.repairs,
              (std::vector<std::string>{
                  "se_prdlj.dbf record 4: blank row that no tag holds (an append cut short): marked deleted, its keys added",
                  "se_prdlj.cdx tag SE_PRDLJ: 1 key added", "se_prdlj.cdx tag BYSTORE: 1 key added"}));
    EXPECT_TRUE(healTable(dbf, false).clean());

    // Only the deletion flag changed; record numbers and the other rows stay.
    std::string expected = dbfBefore;
    expected[kHeaderLength + 3 * kRecordLength] = '*';
    const std::string after = readFile(dbf);
    ASSERT_EQ(after.size(), expected.size());
    EXPECT_EQ(after.substr(kHeaderLength), expected.substr(kHeaderLength));
    EXPECT_TRUE(holdsRecord(entriesOf(cdx, "SE_PRDLJ"), 4));
    EXPECT_TRUE(holdsRecord(entriesOf(cdx, "BYSTORE"), 4));
    EXPECT_FALSE(holdsRecord(entriesOf(cdx, "STOCKED"), 4));  // its FOR condition excludes a blank row

    Engine engine;
    ASSERT_TRUE(engine.open(dbf));
    WorkArea& a = engine.current();
    a.setOrder("SE_PRDLJ");
    ASSERT_TRUE(a.seek(kBlankKey));
    EXPECT_EQ(a.recNo(), 4);
    EXPECT_TRUE(a.deleted());
    EXPECT_TRUE(verifyIndexes(a).empty());
    engine.closeAll();

    // Independent readers see the row deleted and the key in its place.
    EXPECT_EQ(runPython("import dbfread\n"
                        "t = dbfread.DBF('" + dbf + "', load=True)\n"
                        "print(t.header.numrecords, len(t.records), len(t.deleted))\n",
                        dir),
              "4 3 1\n");
    EXPECT_EQ(perlDump(cdx, "SE_PRDLJ", dir), "     0   0|4\n     7   2|2\n    12   1|3\n   419   1|1\n");
}

TEST(Heal, ZeroRowsBecomeDeletedBlankRowsWithTheirKeys) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    // Records 4 and 5 never reached the disk (record 4 keeps the end marker
    // written after record 3), though the index kept record 4's key (its
    // write was flushed, the table's was not). Record 6 is only
    // partly zero (its deletion flag): not ours to guess, it stays as it is.
    const std::string zeros(kRecordLength, '\0');
    const std::string endMarkerThenZeros = "\x1A" + std::string(kRecordLength - 1, '\0');
    const std::string torn = std::string(1, '\0') + "   500" + "   2" + "     0.00";
    appendRowRaw(dbf, endMarkerThenZeros);
    appendRowRaw(dbf, zeros);
    appendRowRaw(dbf, torn);
    {
        auto f = openCdx(cdx, platform::Share::Shared, false);
        f->lockWrite();
        f->insertKey(f->findTag("SE_PRDLJ"), "   403   3", 4);
        f->unlock();
        f->sync();
    }

    // A check names the rows and the keys of what they become; no row is
    // taken for a product held twice.
    const HealReport found = healTable(dbf, false);
    EXPECT_EQ(found.repairs.front(), "se_prdlj.dbf record 4: row of zero bytes (an append that never reached the disk)");
    EXPECT_EQ(found.repairs[1], "se_prdlj.dbf record 5: row of zero bytes (an append that never reached the disk)");
    EXPECT_TRUE(found.problems.empty()) << ::testing::PrintToString(found.problems);

    const HealReport mended = healTable(dbf, true);
    EXPECT_EQ(mended.repairs,
              (std::vector<std::string>{
                  "se_prdlj.dbf record 4: row of zero bytes (an append that never reached the disk): written as a "
                  "deleted blank row",
                  "se_prdlj.dbf record 5: row of zero bytes (an append that never reached the disk): written as a "
                  "deleted blank row",
                  "se_prdlj.cdx tag SE_PRDLJ: 3 keys added", "se_prdlj.cdx tag SE_PRDLJ: 1 stray key removed",
                  "se_prdlj.cdx tag BYSTORE: 3 keys added"}));
    EXPECT_TRUE(mended.problems.empty());
    EXPECT_TRUE(healTable(dbf, false).clean());

    const std::string after = readFile(dbf);
    const std::string deletedBlank = "*" + std::string(kRecordLength - 1, ' ');
    EXPECT_EQ(after.substr(kHeaderLength + 3 * kRecordLength, 3 * kRecordLength), deletedBlank + deletedBlank + torn);
    EXPECT_EQ(perlDump(cdx, "SE_PRDLJ", dir),
              "     0   0|4\n     0   0|5\n     7   2|2\n    12   1|3\n   419   1|1\n   500   2|6\n");
    EXPECT_EQ(runPython("import dbfread\n"
                        "t = dbfread.DBF('" + dbf + "', load=True)\n"
                        "print(t.header.numrecords, len(t.deleted), [(r['PCOD'], r['FLOJA']) for r in t.deleted])\n",
                        dir),
              "6 2 [(None, None), (None, None)]\n");
}

TEST(Heal, BlankRowUnderAKeyOfOtherValuesIsAnAppendCutShort) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    // The append's keys reached the disk, its field writes did not.
    appendBlankRowRaw(dbf);
    {
        auto f = openCdx(cdx, platform::Share::Shared, false);
        f->lockWrite();
        f->insertKey(f->findTag("SE_PRDLJ"), "   406   3", 4);
        f->unlock();
        f->sync();
    }
    EXPECT_EQ(healTable(dbf, true).repairs,
              (std::vector<std::string>{
                  "se_prdlj.dbf record 4: blank row that no tag holds (an append cut short): marked deleted, its keys added",
                  "se_prdlj.cdx tag SE_PRDLJ: 1 key added", "se_prdlj.cdx tag SE_PRDLJ: 1 stray key removed",
                  "se_prdlj.cdx tag BYSTORE: 1 key added"}));
    EXPECT_EQ(readFile(dbf)[kHeaderLength + 3 * kRecordLength], '*');
    EXPECT_TRUE(healTable(dbf, false).clean());
}

TEST(Heal, BlankRowAnotherProgramHoldsIsLeftAlone) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    appendBlankRowRaw(dbf);
    const std::string dbfBefore = readFile(dbf), cdxBefore = readFile(cdx);

    runChild({"open-shared", dbf, "goto", "4", "lock", "signal", dir / "ready", "wait", dir / "release", "close",
              "signal", dir / "closed"},
             true);
    ASSERT_TRUE(waitForFile(dir / "ready"));
    const HealReport whileHeld = healTable(dbf, true);
    writeFile(dir / "release", "x");
    EXPECT_TRUE(whileHeld.clean()) << ::testing::PrintToString(whileHeld.repairs);
    EXPECT_EQ(readFile(dbf), dbfBefore);
    EXPECT_EQ(readFile(cdx), cdxBefore);

    // Once the lock is gone the row is an append cut short after all.
    ASSERT_TRUE(waitForFile(dir / "closed"));
    EXPECT_EQ(healTable(dbf, true).repairs.size(), 3u);
    EXPECT_EQ(readFile(dbf)[kHeaderLength + 3 * kRecordLength], '*');
    EXPECT_TRUE(healTable(dbf, false).clean());
}

TEST(Heal, MissingAndStrayKeysMendedInPlace) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    {
        // What a lost index write leaves: record 1's key missing, a key
        // pointing at a record whose key differs, one past the last record.
        auto f = openCdx(cdx, platform::Share::Shared, false);
        f->lockWrite();
        const int tag = f->findTag("SE_PRDLJ");
        ASSERT_TRUE(f->removeKey(tag, "   419   1", 1));
        f->insertKey(tag, "   999   9", 2);
        f->insertKey(tag, "    12   1", 7);
        f->unlock();
        f->sync();
    }
    const auto stockedBefore = entriesOf(cdx, "STOCKED");
    const auto bystoreBefore = entriesOf(cdx, "BYSTORE");
    // A second name for the same file: a mend in place writes into it, a
    // file made anew and renamed would leave it behind.
    std::filesystem::create_hard_link(cdx, dir / "link.cdx");

    EXPECT_EQ(healTable(dbf, false).repairs,
              (std::vector<std::string>{"se_prdlj.cdx tag SE_PRDLJ: 1 key missing (record 1, key \"   419   1\")",
                                        "se_prdlj.cdx tag SE_PRDLJ: 2 stray keys (first: record 7, key \"    12   1\")"}));
    EXPECT_EQ(healTable(dbf, true).repairs,
              (std::vector<std::string>{"se_prdlj.cdx tag SE_PRDLJ: 1 key added",
                                        "se_prdlj.cdx tag SE_PRDLJ: 2 stray keys removed"}));
    EXPECT_TRUE(healTable(dbf, false).clean());
    EXPECT_EQ(readFile(dir / "link.cdx"), readFile(cdx));
    EXPECT_EQ(entriesOf(cdx, "STOCKED"), stockedBefore);
    EXPECT_EQ(entriesOf(cdx, "BYSTORE"), bystoreBefore);

    Engine engine;
    ASSERT_TRUE(engine.open(dbf));
    WorkArea& a = engine.current();
    a.setOrder("SE_PRDLJ");
    ASSERT_TRUE(a.seek("   419   1"));
    EXPECT_EQ(a.recNo(), 1);
    EXPECT_FALSE(a.seek("   999   9"));
    engine.closeAll();
    EXPECT_EQ(perlDump(cdx, "SE_PRDLJ", dir), "     7   2|2\n    12   1|3\n   419   1|1\n");
}

TEST(Heal, UniqueTagHoldsOneRowPerKey) {
    TempDir dir;
    const std::string dbf = dir / "t.dbf", cdx = dir / "t.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    // Stores 1, 2, 1: a unique tag on the store holds records 1 and 2 only.
    std::filesystem::copy_file(dir / "se_prdlj.dbf", dbf);
    {
        Engine engine;
        OpenOptions o;
        o.mode = OpenMode::Exclusive;
        ASSERT_TRUE(engine.open(dbf, o));
        engine.current().createTag(cdx, "stores", "floja", true);
        engine.closeAll();
    }
    EXPECT_TRUE(healTable(dbf, false).clean());
    {
        auto f = openCdx(cdx, platform::Share::Shared, false);
        f->lockWrite();
        std::vector<std::pair<std::string, uint32_t>> entries;
        f->checkTag(0, &entries);
        ASSERT_EQ(entries.size(), 2u);
        ASSERT_TRUE(f->removeKey(0, entries[0].first, entries[0].second));  // store 1, record 1
        f->unlock();
        f->sync();
    }
    EXPECT_EQ(healTable(dbf, true).repairs, std::vector<std::string>{"t.cdx tag STORES: 1 key added"});
    const auto entries = entriesOf(cdx, "STORES");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, 1u);  // the first row of the store, as the tag had it
    EXPECT_TRUE(healTable(dbf, false).clean());
}

TEST(Heal, DamagedTreeRebuiltUnderItsOwnHeader) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    std::vector<uint32_t> headers;
    uint32_t root = 0;
    {
        auto f = openCdx(cdx, platform::Share::Shared, true);
        for (int i = 0; i < f->tagCount(); ++i) headers.push_back(f->tag(i).headerOffset);
        const std::string bytes = readFile(cdx);
        root = le32(bytes, f->tag(f->findTag("BYSTORE")).headerOffset);
    }
    // The root leaf's entry count raised past its entries.
    std::string bytes = readFile(cdx);
    bytes[root + 2] = char(uint8_t(bytes[root + 2]) + 5);
    writeFile(cdx, bytes);

    const HealReport found = healTable(dbf, false);
    ASSERT_EQ(found.repairs.size(), 1u);
    EXPECT_EQ(found.repairs[0].rfind("se_prdlj.cdx tag BYSTORE: tree damaged (", 0), 0u) << found.repairs[0];
    const HealReport mended = healTable(dbf, true);
    ASSERT_EQ(mended.repairs.size(), 1u);
    EXPECT_NE(mended.repairs[0].find(": tag rebuilt from the table"), std::string::npos);
    EXPECT_TRUE(healTable(dbf, false).clean());

    auto f = openCdx(cdx, platform::Share::Shared, true);
    std::vector<uint32_t> after;
    for (int i = 0; i < f->tagCount(); ++i) after.push_back(f->tag(i).headerOffset);
    EXPECT_EQ(after, headers);  // same tags, same places, same order
    EXPECT_EQ(f->tag(f->findTag("BYSTORE")).forText, "qty >= 0");
    EXPECT_EQ(perlDump(cdx, "BYSTORE", dir), "   1    12|3\n   1   419|1\n   2     7|2\n");
}

TEST(Heal, BlankRowBesideADamagedTreeIsAnAppendCutShort) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    makeBalance(dir / "se_prdlj", kRows);
    appendBlankRowRaw(dbf);
    // Both tags that expect a blank row's key damaged: no sound tag tells
    // whether the row is held.
    std::string bytes = readFile(cdx);
    {
        auto f = openCdx(cdx, platform::Share::Shared, true);
        for (const char* tag : {"SE_PRDLJ", "BYSTORE"}) {
            const uint32_t root = le32(bytes, f->tag(f->findTag(tag)).headerOffset);
            bytes[root + 2] = char(uint8_t(bytes[root + 2]) + 5);
        }
    }
    writeFile(cdx, bytes);

    const HealReport mended = healTable(dbf, true);
    ASSERT_FALSE(mended.repairs.empty());
    EXPECT_EQ(mended.repairs.front(),
              "se_prdlj.dbf record 4: blank row that no tag holds (an append cut short): marked deleted, its keys added");
    EXPECT_EQ(readFile(dbf)[kHeaderLength + 3 * kRecordLength], '*');
    EXPECT_TRUE(healTable(dbf, false).clean());
    EXPECT_EQ(perlDump(cdx, "SE_PRDLJ", dir), "     0   0|4\n     7   2|2\n    12   1|3\n   419   1|1\n");
}

TEST(Heal, RowHeldTwiceIsReportedNotMended) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf", cdx = dir / "se_prdlj.cdx";
    // Product 419 of store 1 twice (and a deleted third copy, which does not count).
    makeBalance(dir / "se_prdlj", {{419, 1, 5}, {7, 2, 0}, {419, 1, 6}, {419, 1, 7}});
    setDeletedFlag(dbf, 4, true);
    const std::string dbfBefore = readFile(dbf), cdxBefore = readFile(cdx);
    for (bool mend : {false, true}) {
        const HealReport r = healTable(dbf, mend);
        EXPECT_TRUE(r.repairs.empty());
        ASSERT_EQ(r.problems.size(), 1u);
        // The fields that differ, for whoever decides which row is right.
        EXPECT_EQ(r.problems[0].rfind("se_prdlj.cdx tag SE_PRDLJ: key \"   419   1\" held by live records 1 and 3 "
                                      "(they differ in QTY): which row is right is not a repair's to decide",
                                      0),
                  0u)
            << r.problems[0];
    }
    EXPECT_EQ(readFile(dbf), dbfBefore);
    EXPECT_EQ(readFile(cdx), cdxBefore);
}

TEST(Heal, HeaderCountAndPartialLastRecord) {
    struct Case {
        const char* name;
        uint32_t headerCount;
        std::string tail;  // bytes after the three whole records
        std::vector<std::string> repairs;
    };
    const std::vector<Case> cases = {
        {"count behind", 2, "\x1A", {"t.dbf: header record count 2, 3 whole records in the file"}},
        {"count ahead", 4, "\x1A", {"t.dbf: header record count 4, 3 whole records in the file"}},
        {"partial record", 3, std::string(7, '9'), {"t.dbf: partial last record (7 of 20 bytes)"}},
        {"both", 2, std::string(13, '8'),
         {"t.dbf: partial last record (13 of 20 bytes)", "t.dbf: header record count 2, 3 whole records in the file"}},
        {"no end marker", 3, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string dbf = dir / "t.dbf";
        Engine engine;
        engine.create(dbf, {field("pcod", 'N', 6), field("floja", 'N', 4), field("qty", 'N', 9, 2)});
        ASSERT_TRUE(engine.open(dbf));
        for (int i = 1; i <= 3; ++i) {
            engine.current().appendBlank();
            engine.current().put(1, Value::number(i));
        }
        engine.closeAll();
        std::string bytes = readFile(dbf);
        const std::string whole = bytes.substr(0, kHeaderLength + 3 * kRecordLength);
        bytes = whole + c.tail;
        for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = char(c.headerCount >> (8 * i));
        writeFile(dbf, bytes);

        EXPECT_EQ(healTable(dbf, false).repairs, c.repairs);
        std::vector<std::string> mended;
        for (const std::string& r : c.repairs)
            mended.push_back(r + (r.find("partial") != std::string::npos ? " cut off" : ": count set to 3"));
        EXPECT_EQ(healTable(dbf, true).repairs, mended);
        EXPECT_TRUE(healTable(dbf, false).clean());
        const std::string after = readFile(dbf);
        EXPECT_EQ(le32(after, 4), 3u);
        EXPECT_EQ(after.substr(32), (whole + (c.tail.empty() ? "" : "\x1A")).substr(32));
    }
}

TEST(Heal, MendThatCannotWriteThrowsNamingTheFile) {
    TempDir dir;
    const std::string dbf = dir / "se_prdlj.dbf";
    makeBalance(dir / "se_prdlj", kRows);
    namespace fs = std::filesystem;
    fs::permissions(dbf, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    bool immutable = false;
    if (std::ofstream(dbf, std::ios::in | std::ios::out).is_open()) {
        // Running as the superuser: only an immutable file refuses writes.
        immutable = std::system(("chattr +i '" + dbf + "' 2>/dev/null").c_str()) == 0;
        if (!immutable) GTEST_SKIP() << "cannot make a file unwritable here (superuser without chattr)";
    }
    // Nothing to mend: no failure.
    EXPECT_TRUE(healTable(dbf, true).clean());
    if (immutable) std::system(("chattr -i '" + dbf + "'").c_str());
    appendBlankRowRaw(dbf);
    if (immutable) std::system(("chattr +i '" + dbf + "'").c_str());
    try {
        healTable(dbf, true);
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.message(), "Error DBFCDX/1001  Open error: " + dbf);
        EXPECT_EQ(e.osCode, 5);
    }
    if (immutable) std::system(("chattr -i '" + dbf + "'").c_str());
}

TEST(Heal, TableThatCannotBeReadThrows) {
    TempDir dir;
    EXPECT_RUNTIME_ERROR(healTable(dir / "none.dbf", false), "DBFCDX", 1001);
    EXPECT_RUNTIME_ERROR(healTable(dir / "none", true), "DBFCDX", 1001);
}

TEST(Heal, ErrorsConcerningTheIndexFileAreToldByTheExtensionInAnyLetterCase) {
    // A name found on disk keeps the letter case of the disk.
    const struct {
        const char* operand;
        bool index;
    } cases[] = {{"c:\\marzel\\se_prdlj.cdx", true}, {"lojas/se_movnf_idx.Cdx", true}, {"SE_PRDLJ.CDX", true},
                 {"c:\\marzel\\se_prdlj.dbf", false}, {"se_prdlj.cdx.damaged", false}, {"ORDCREATE", false}};
    for (const auto& c : cases)
        EXPECT_EQ(concernsIndexFile(RuntimeError("DBFCDX", 1012, "Corruption detected", c.operand)), c.index)
            << c.operand;
}
