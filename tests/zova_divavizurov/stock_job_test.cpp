// The stock snapshot job on small tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "job_fixture.h"

namespace {

// Records of the balance table written between two flushes of it, from the
// helper's system calls: the job commits its changes in batches.
std::vector<size_t> recordsPerFlush(const std::string& trace, uint64_t headerLength, uint64_t recordLength) {
    std::vector<size_t> batches;
    std::set<uint64_t> written;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // strace prints the path of a descriptor as "5</dir/se_prdlj.dbf>", so this keeps the
        // calls on the balance table and drops those on other files.
        if (line.find("se_prdlj.dbf>") == std::string::npos) continue;
        line.erase(0, line.find_first_not_of("0123456789 "));  // the process id
        if (line.rfind("pwrite64(", 0) == 0) {
            const size_t close = line.rfind(") = ");
            // The offset is the last argument, between the last comma and the closing ") = " of
            // the result. Searching from the right keeps commas inside the printed data from being
            // taken for it.
            const size_t comma = line.rfind(", ", close);
            const uint64_t offset = std::stoull(line.substr(comma + 2, close - comma - 2));
            // Writes below headerLength touch the header and are not counted. With a header of 130
            // bytes and records of 30, offset 190 gives index 2. The set counts a record once even
            // when several writes reach it.
            if (offset >= headerLength) written.insert((offset - headerLength) / recordLength);
        } else if (line.rfind("fdatasync(", 0) == 0 || line.rfind("fsync(", 0) == 0) {
            // A flush with no record written since the one before adds no batch.
            if (!written.empty()) batches.push_back(written.size());
            written.clear();
        }
    }
    // Records written after the last flush still show up as a batch, so a missing final flush does
    // not hide them.
    if (!written.empty()) batches.push_back(written.size());
    return batches;
}

// The options and recordsPerFlush belong together: -f follows child processes and puts the process
// id before each line, and -y adds the file paths that the filter looks for.
ChildResult runTraced(const TempDir& dir, const std::string& command) {
    // A sanitizer build's leak check cannot work under ptrace: it is left off here.
    return runIn(dir.path(), "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -e "
                             "trace=pwrite64,fsync,fdatasync -o trace.txt " + command);
}

std::vector<size_t> flushes(const TempDir& dir) {
    const std::string header = readFile(dir.path() / "se_prdlj.dbf").substr(0, 12);
    // The DBF header keeps its own length at bytes 8 and 9 and the record length at 10 and 11, low
    // byte first. The cast to uint8_t stops a byte above 127 from being sign-extended.
    const auto u16 = [&](int at) { return uint64_t(uint8_t(header[at])) | uint64_t(uint8_t(header[at + 1])) << 8; };
    return recordsPerFlush(readFile(dir.path() / "trace.txt"), u16(8), u16(10));
}

TEST_F(Jobs, StockSnapshotAddsNewProductsAndCommitsEveryTenAdditions) {
    std::vector<ProductRow> products;
    for (int code = 1; code <= 25; ++code) products.push_back({double(code), code + 0.5});
    writeProducts(engine, path("se_prod"), products);
    // Product 1 exists here for store 3 but not for store 2, so the job must still add it: 1 old
    // row and 25 new ones make 26.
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
        // Codes 1 to 120 start at stock 0 and need a rewrite, while 121 to 130 already match. Of
        // 130 records read, 120 are updated, in batches of 50, 50 and 20.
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
    // This process keeps the product table open exclusively while the child runs. The job then
    // ends with exit code 0, but the last of its counts is 0 and the balance table stays empty.
    ASSERT_TRUE(engine.open(path("se_prod"), exclusive));
    const ChildResult r = runIn(dir.path(), jobCommand("stock", 2));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_EQ(countsOf(r), "0 0 0 0");
    EXPECT_TRUE(balanceRows().empty());
}

}  // namespace
