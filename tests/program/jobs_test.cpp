// The two balance jobs run alone on small tables in a temporary directory
// (a helper process, since the movement job makes its work table in the
// working directory).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "dbfcdx/engine.h"
#include "platform/platform.h"
#include "program_fixture.h"

namespace {

using dbfcdx::Value;

// What the helper counted (it prints the counts on standard error).
std::string countsOf(const ChildResult& r) { return r.err; }

std::string jobCommand(const char* job, int store) {
    return (testBinaryDir() / "job_child").string() + " " + job + " " + std::to_string(store);
}

class Jobs : public ::testing::Test {
protected:
    std::string path(const char* name) { return (dir.path() / name).string(); }
    // Balance rows (code, store, stock) in record order.
    std::vector<std::vector<double>> balanceRows() {
        dbfcdx::Engine reader;
        reader.open(path("se_prdlj"));
        dbfcdx::WorkArea& area = reader.current();
        std::vector<std::vector<double>> rows;
        for (int64_t n = 1; n <= area.recCount(); ++n) {
            area.goTo(n);
            rows.push_back({area.get("pcod").num, area.get("floja").num, area.get("peatual").num});
        }
        return rows;
    }

    TempDir dir;
    dbfcdx::Engine engine;
};

// Records of the balance table written between two flushes of it, from the
// helper's system calls: the job commits its changes in batches.
std::vector<size_t> recordsPerFlush(const std::string& trace, uint64_t headerLength, uint64_t recordLength) {
    std::vector<size_t> batches;
    std::set<uint64_t> written;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("se_prdlj.dbf>") == std::string::npos) continue;
        line.erase(0, line.find_first_not_of("0123456789 "));  // the process id
        if (line.rfind("pwrite64(", 0) == 0) {
            const size_t close = line.rfind(") = ");
            const size_t comma = line.rfind(", ", close);
            const uint64_t offset = std::stoull(line.substr(comma + 2, close - comma - 2));
            if (offset >= headerLength) written.insert((offset - headerLength) / recordLength);
        } else if (line.rfind("fdatasync(", 0) == 0 || line.rfind("fsync(", 0) == 0) {
            if (!written.empty()) batches.push_back(written.size());
            written.clear();
        }
    }
    if (!written.empty()) batches.push_back(written.size());
    return batches;
}

ChildResult runTraced(const TempDir& dir, const std::string& command) {
    // A sanitizer build's leak check cannot work under ptrace: it is left off here.
    return runIn(dir.path(), "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -e "
                             "trace=pwrite64,fsync,fdatasync -o trace.txt " + command);
}

std::vector<size_t> flushes(const TempDir& dir) {
    const std::string header = readFile(dir.path() / "se_prdlj.dbf").substr(0, 12);
    const auto u16 = [&](int at) { return uint64_t(uint8_t(header[at])) | uint64_t(uint8_t(header[at + 1])) << 8; };
    return recordsPerFlush(readFile(dir.path() / "trace.txt"), u16(8), u16(10));
}

TEST_F(Jobs, StockSnapshotAddsNewProductsAndCommitsEveryTenAdditions) {
    std::vector<ProductRow> products;
    for (int code = 1; code <= 25; ++code) products.push_back({double(code), code + 0.5});
    writeProducts(engine, path("se_prod"), products);
    writeBalance(engine, path("se_prdlj"), {{1, 3, 9}});  // another store's row of product 1

    const ChildResult r = runTraced(dir, jobCommand("stock", 2));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countsOf(r), "25 25 0 1");
    EXPECT_EQ(flushes(dir), (std::vector<size_t>{10, 10, 5}));
    const auto rows = balanceRows();
    ASSERT_EQ(rows.size(), 26u);
    EXPECT_EQ(rows[0], (std::vector<double>{1, 3, 9}));
    EXPECT_EQ(rows[25], (std::vector<double>{25, 2, 25.5}));
}

TEST_F(Jobs, StockSnapshotRewritesChangedStockAndCommitsEveryFiftyUpdates) {
    std::vector<ProductRow> products;
    std::vector<BalanceRow> balance;
    for (int code = 1; code <= 130; ++code) {
        products.push_back({double(code), double(code)});
        balance.push_back({double(code), 2, code <= 120 ? 0.0 : double(code)});  // the last 10 unchanged
    }
    writeProducts(engine, path("se_prod"), products);
    writeBalance(engine, path("se_prdlj"), balance);

    const ChildResult r = runTraced(dir, jobCommand("stock", 2));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countsOf(r), "130 0 120 1");
    EXPECT_EQ(flushes(dir), (std::vector<size_t>{50, 50, 20}));
    EXPECT_EQ(balanceRows()[119], (std::vector<double>{120, 2, 120}));
}

TEST_F(Jobs, StockSnapshotOfAProductTableHeldElsewhere) {
    writeProducts(engine, path("se_prod"), {{1, 1}});
    writeBalance(engine, path("se_prdlj"), {});
    dbfcdx::OpenOptions exclusive;
    exclusive.mode = dbfcdx::OpenMode::Exclusive;
    ASSERT_TRUE(engine.open(path("se_prod"), exclusive));
    const ChildResult r = runIn(dir.path(), jobCommand("stock", 2));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countsOf(r), "0 0 0 0");
    EXPECT_TRUE(balanceRows().empty());
}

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
