// Tables we create and write are read back by an independent reader
// (Debian's python3-dbfread) with the same records, values and deletion flags.
#include <gtest/gtest.h>

#include "engine_support.h"

using namespace dbfcdx;
using namespace enginetest;

TEST(IndependentReader, DbfreadReadsOurTable) {
    TempDir dir;
    Engine engine;
    engine.create(dir / "t", {field("name", 'C', 8), field("qty", 'N', 9, 2), field("day", 'D', 8),
                              field("ok", 'L', 1), field("floja", 'I', 4), field("stamp", '@', 8)});
    ASSERT_TRUE(engine.open(dir / "t"));  // shared: appends go to the file one by one
    WorkArea& a = engine.current();
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(a.appendBlank());
        a.put("name", Value::chars("row" + std::to_string(i)));
        a.put("qty", Value::number(i * -1.25));
        a.put("day", Value::ofDate(makeDate(2024, 2, 5 * i)));
        a.put("ok", Value::logical(i != 2));
        a.put("floja", Value::number(-i * 100000));
        a.put("stamp", Value::ofTimestamp(makeTimestamp(makeDate(2024, 3, 5), 14, 5, 10 + i, 0)));
    }
    ASSERT_TRUE(a.appendBlank());  // a blank last record
    engine.closeAll();
    setDeletedFlag(dir / "t.dbf", 2, true);

    const std::string out = runPython(
        "import dbfread\n"
        "t = dbfread.DBF('" + (dir / "t.dbf") + "', load=True)\n"
        "print(len(t.records), len(t.deleted), t.header.numrecords)\n"
        "for r in t.records + t.deleted:\n"
        "    print('|'.join(repr(v) for v in r.values()))\n",
        dir);
    EXPECT_EQ(out,
              "3 1 4\n"
              "'row1'|-1.25|datetime.date(2024, 2, 5)|True|-100000|datetime.datetime(2024, 3, 5, 14, 5, 11)\n"
              "'row3'|-3.75|datetime.date(2024, 2, 15)|True|-300000|datetime.datetime(2024, 3, 5, 14, 5, 13)\n"
              "''|None|None|None|0|None\n"
              "'row2'|-2.5|datetime.date(2024, 2, 10)|False|-200000|datetime.datetime(2024, 3, 5, 14, 5, 12)\n");
}
