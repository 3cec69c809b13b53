// Report lines, progress output and the program log, through the helper
// program console_child run under a frozen clock.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "child_run.h"
#include "zova_divavizurov/console.h"

namespace {

TEST(PercentText, RoundsHalfAwayFromZeroToTwoDecimals) {
    struct Case { int64_t position, total; const char* text; };
    const Case cases[] = {
        {1000, 1280, "78.13"},   // 78.125
        {1000, 1000, "100.00"},
        {1000, 3000, "33.33"},
        {2000, 3000, "66.67"},
        {0, 0, "0.00"},          // division by zero yields 0
        {5000, 0, "0.00"},
        {1, 8, "12.50"},
        {-1000, 3000, "-33.33"},
        {99999999, 1000, "9999999.90"},    // exactly 10 characters
        {100000000, 1000, "**********"},   // 11: too wide
        {1000000000, 1, "**********"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.position) + " of " + std::to_string(c.total));
        EXPECT_EQ(zova::percentText(c.position, c.total), c.text);
    }
}

// console_child copied into a fresh directory, so that its program log
// (executable path + ".log") is written there.
class ConsoleRun : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(testBinaryDir() / "console_child", dir.path() / "console_child");
    }
    ChildResult run(const std::string& script, const char* clock = "2024-03-05 14:05:12") {
        return runIn(dir.path(), std::string("NO_FAKE_STAT=1 faketime -f '") + clock + "' ./console_child " + script);
    }
    std::string log() const { return readFile(dir.path() / "console_child.log"); }

    TempDir dir;
};

TEST_F(ConsoleRun, ProgressOfAJobOverAMultipleOf1000) {
    const ChildResult r = run("job3000");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\r\n2024/03/05 14:05 Syncronizando Saldos Lojas... 33.33% 66.67% 100.00% 100% \r\nfim");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(log(), "2024/03/05 14:05 Syncronizando Saldos Lojas... \r\n");
}

TEST_F(ConsoleRun, ProgressOfAJobBelow1000AndCreateWithoutMessage) {
    const ChildResult r = run("job999", "2024-12-31 23:59:59");
    EXPECT_EQ(r.out, "\r\n2024/12/31 23:59 100% pronto");
    EXPECT_EQ(log(), "2024/12/31 23:59 \r\n");
}

TEST_F(ConsoleRun, ActionsMatchByLeadingWordsCaseSensitively) {
    const ChildResult r = run("actions");
    EXPECT_EQ(r.out,
              "0.00% "                            // Step with defaults, no table open
              "78.13% "                           // 1000 of 1280 (999 and 1001 print nothing)
              "200.00% "                          // "Stepping" is a Step
              "100% a" "100% b" "100% c"          // "step", "", "Creat": Close
              "\r\n2024/03/05 14:05 d");          // "Created" is a Create
    EXPECT_EQ(log(), "2024/03/05 14:05 d\r\n");
}

TEST_F(ConsoleRun, LogIsAppendedToAcrossRuns) {
    ASSERT_EQ(run("startdate", "2024-03-05 00:01:30").exitCode, 0);
    EXPECT_EQ(log(), "2024/03/04 00:01 depois da meia-noite\r\n");  // start date, current time
    ASSERT_EQ(run("job999", "2024-03-05 00:02:00").exitCode, 0);
    EXPECT_EQ(log(), "2024/03/04 00:01 depois da meia-noite\r\n2024/03/05 00:02 \r\n");
}

TEST_F(ConsoleRun, UnwritableLogIsNoError) {
    std::filesystem::create_directory(dir.path() / "console_child.log");  // a directory in its place
    const ChildResult r = run("startdate");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "\r\n2024/03/04 14:05 depois da meia-noite");
    EXPECT_EQ(r.err, "");
}

TEST_F(ConsoleRun, ReportLinesPutTheBreakFirst) {
    const ChildResult r = run("lines");
    EXPECT_EQ(r.out, "\r\num\r\n\r\ndois");
    EXPECT_EQ(log(), "");
}

}  // namespace
