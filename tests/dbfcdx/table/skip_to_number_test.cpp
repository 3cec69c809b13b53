// skipToNumber stops on the records that skip() one at a time with a
// getNumber comparison stops on: over read-ahead and cache block edges, for
// texts that differ in bytes but hold the same number, with records another
// program appends during the walk, and with a change pending on the record
// it leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

namespace {

constexpr int kRows = 40000;  // 17-byte records: past a read-ahead block and many cache blocks

// Store texts, one per record in turn: several spell the same number.
const char* const kStoreTexts[] = {"   3", "0003", "  3.", "  12", "   3", "  -3", "    ", "  12", "3   ", " 3.0"};

// A table of STORE N(4,0) and CODE N(12,0); record i has kStoreTexts[i % 10]
// (written into the file as is) and CODE = i.
void makeStores(Engine& engine, const std::string& path) {
    engine.create(path, {field("store", 'N', 4), field("code", 'N', 12)});
    OpenOptions o;
    o.mode = OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(path, o));
    WorkArea& a = engine.current();
    for (int i = 1; i <= kRows; ++i) {
        a.appendBlank();
        a.put(2, Value::number(i));
    }
    a.close();
    std::string bytes = readFile(path + ".dbf");
    const size_t header = le16(bytes, 8), length = le16(bytes, 10);
    for (int i = 1; i <= kRows; ++i) bytes.replace(header + size_t(i - 1) * length + 1, 4, kStoreTexts[i % 10]);
    writeFile(path + ".dbf", bytes);
}

// Record numbers where a walk of the whole table stops on value.
std::vector<int64_t> plainStops(WorkArea& a, double value) {
    std::vector<int64_t> stops;
    for (a.goTop(); !a.eof(); a.skip())
        if (a.getNumber(1) == value) stops.push_back(a.recNo());
    return stops;
}

std::vector<int64_t> fastStops(WorkArea& a, double value) {
    std::vector<int64_t> stops;
    a.goTop();
    if (!a.eof() && a.getNumber(1) != value) a.skipToNumber(1, value);
    for (; !a.eof(); a.skipToNumber(1, value)) {
        EXPECT_EQ(a.getNumber(2), double(a.recNo())) << "the record's bytes are its own";
        stops.push_back(a.recNo());
    }
    return stops;
}

}  // namespace

TEST(SkipToNumber, StopsWhereTheRecordByRecordWalkStops) {
    TempDir dir;
    Engine engine;
    makeStores(engine, dir / "t");
    for (OpenMode mode : {OpenMode::Shared, OpenMode::Exclusive}) {
        OpenOptions o;
        o.mode = mode;
        ASSERT_TRUE(engine.open(dir / "t", o));
        WorkArea& a = engine.current();
        for (double value : {3.0, 12.0, -3.0, 0.0, 7.0}) {
            const std::vector<int64_t> plain = plainStops(a, value);
            EXPECT_EQ(fastStops(a, value), plain) << "value " << value << (mode == OpenMode::Shared ? " shared" : " exclusive");
            EXPECT_TRUE(a.eof());
            EXPECT_EQ(a.recNo(), kRows + 1);
        }
        engine.closeAll();
    }
}

TEST(SkipToNumber, FollowsTheControllingOrder) {
    TempDir dir;
    Engine engine;
    makeStores(engine, dir / "t");
    OpenOptions o;
    o.mode = OpenMode::Shared;
    ASSERT_TRUE(engine.open(dir / "t", o));
    WorkArea& a = engine.current();
    a.createTag(dir / "t", "desc", "str(999999-code,6)");
    a.setOrder("desc");
    const std::vector<int64_t> plain = plainStops(a, 12);
    ASSERT_FALSE(plain.empty());
    EXPECT_GT(plain.front(), plain.back());
    EXPECT_EQ(fastStops(a, 12), plain);
}

TEST(SkipToNumber, SeesRecordsAnotherProgramAppendsAndWritesThePendingChange) {
    TempDir dir;
    Engine engine;
    makeStores(engine, dir / "t");
    OpenOptions o;
    o.mode = OpenMode::Shared;
    ASSERT_TRUE(engine.open(dir / "t", o));
    WorkArea& a = engine.current();
    a.goTop();
    a.skipToNumber(1, -3);  // record 5
    ASSERT_EQ(a.recNo(), 5);
    ASSERT_TRUE(a.lockRecord());
    a.put(2, Value::number(777));

    Engine other;
    ASSERT_TRUE(other.open(dir / "t", o));
    ASSERT_TRUE(other.current().appendBlank());
    other.current().put(1, Value::number(55));
    other.current().put(2, Value::number(kRows + 1));
    other.current().commit();
    other.current().unlock();

    a.skipToNumber(1, 55);
    EXPECT_FALSE(a.eof());
    EXPECT_EQ(a.recNo(), kRows + 1);
    EXPECT_EQ(a.getNumber(2), double(kRows + 1));
    a.skipToNumber(1, 55);
    EXPECT_TRUE(a.eof());
    EXPECT_EQ(a.recNo(), kRows + 2);

    const std::string bytes = readFile(dir / "t.dbf");
    EXPECT_EQ(bytes.substr(le16(bytes, 8) + 4 * 17 + 5, 12), "         777")
        << "the change pending on record 5 was written before moving on";
}
