// The movement aggregation job on small tables.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "job_fixture.h"
#include "platform/platform.h"

namespace {

TEST_F(Jobs, MovementAggregationTotalsTheStoresMovements) {
    const platform::LocalTime now = platform::localNow();
    const dbfcdx::Date today = dbfcdx::makeDate(now.year, now.month, now.day);
    writeMovements(engine, path("se_movnf"), today,
                   {
                       {1, "E", 10, 5, "1", 100},  // entry
                       {1, "S", 4, 10, "1", 100},  // sale of the first period
                       {1, "S", 2, 200, "1", 3},   // sale of the third period (no transfer outside store 1)
                       {1, "S", 1, 3, "B", 100},   // stock count
                       {1, "E", 3, 1, "6", 100},   // transfer in
                       {1, "E", 0, 1, "1", 100},   // no quantity: not counted
                       {3, "S", 5, 400, "1", 100}, // sale of the fifth period
                       {4, "S", 7, 1, "1", 100},   // a product without a row of this store
                   });
    writeBalance(engine, path("se_prdlj"), {{1, 2, 0}, {2, 2, 0}, {3, 2, 0}, {1, 3, 0}});

    const ChildResult r = runIn(dir.path(), jobCommand("movement", 2));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countsOf(r), "8 0 2 1");  // product 2 has nothing to change

    dbfcdx::Engine reader;
    reader.open(path("se_prdlj"));
    dbfcdx::WorkArea& balance = reader.current();
    const auto totals = [&](int64_t record) {
        balance.goTo(record);
        std::vector<double> values;
        for (const char* f : {"se", "ss", "sebal", "ssbal", "setf", "sstf", "sst1", "sst2", "sst3", "sst4", "sst5"})
            values.push_back(balance.get(std::string_view(f)).num);
        return values;
    };
    EXPECT_EQ(totals(1), (std::vector<double>{10, 6, 0, 1, 3, 0, 4, 0, 2, 0, 0}));
    balance.goTo(1);
    EXPECT_EQ(balance.get("pdatacad").date.jd, today.jd - 5);
    EXPECT_EQ(balance.get("pdatacomp").date.jd, today.jd - 5);
    EXPECT_EQ(balance.get("tendencia").str, "+");
    EXPECT_EQ(totals(3), (std::vector<double>{0, 5, 0, 0, 0, 0, 0, 0, 0, 0, 5}));
    EXPECT_EQ(totals(4), std::vector<double>(11, 0.0));  // another store's row
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mem:_mov.dbf"));  // the work table is dropped
}

}  // namespace
