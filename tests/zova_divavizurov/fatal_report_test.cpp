// The fatal report, byte for byte, from a separate process.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "child_run.h"
#include "dbfcdx/error.h"
#include "zova_divavizurov/fatal_report.h"

namespace {

// The line of the child's source that carries the marker "// @name".
int markerLine(const std::string& name) {
    // The source is read while the test runs, so it must be the same text the child was built
    // from, or the numbers drift apart.
    std::ifstream in(std::string(ZOVA_SOURCE_DIR) + "/tests/zova_divavizurov/fatal_report_child.cpp");
    std::string line;
    // Counting starts at 1 to match compiler line numbers. The marker must end its line: even a
    // trailing space hides it.
    for (int number = 1; std::getline(in, line); ++number)
        if (line.ends_with("// @" + name)) return number;
    // A missing marker or unreadable source shows up as "(-1)" in the expected trace.
    return -1;
}

std::string calledFrom(const std::string& routine, const std::string& marker) {
    return "\r\nCalled from " + routine + "(" + std::to_string(markerLine(marker)) + ")  ";
}

// The default directory lives until the full call expression ends, long enough for the child's
// output to be read. A test that inspects files afterwards must pass its own.
ChildResult runChild(const std::string& script, const TempDir& dir = TempDir()) {
    return runIn(dir.path(), (testBinaryDir() / "fatal_report_child").string() + " " + script);
}

// The error passes through both routines before main reports it, yet the trace still names them,
// innermost first. Standard output breaks the line before the DOS error; standard error does not.
TEST(FatalReport, ErrorWithOsCodeUnwoundToTheTop) {
    const ChildResult r = runChild("unwound");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error DBFCDX/1001  Open error: c:\\marzel\\se_prdlj.dbf\r\n(DOS Error 2) (Quit) ");
    EXPECT_EQ(r.err, "\r\nError DBFCDX/1001  Open error: c:\\marzel\\se_prdlj.dbf (DOS Error 2)" +
                         calledFrom("ABRA", "abra") + calledFrom("MAIN", "main-unwound"));
}

// An OS code of 0 leaves out the DOS error part. REGLOCK's line is that of its last marked call,
// not of the report.
TEST(FatalReport, ErrorReportedWhereItArisesWithAllChoices) {
    const ChildResult r = runChild("direct");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error DBCMD/2001  Workarea not in use: REGLOCK (Quit, Retry, Default) ");
    EXPECT_EQ(r.err, "\r\nError DBCMD/2001  Workarea not in use: REGLOCK" + calledFrom("REGLOCK", "reglock") +
                         calledFrom("MAIN", "main-direct"));
}

// ABRA fails first and is caught in TRAPPED, so its frame must be absent from the second error's
// trace.
TEST(FatalReport, TraceOfACaughtErrorDoesNotLinger) {
    const ChildResult r = runChild("trapped");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error BASE/1003  Variable does not exist: MQUANT (Quit, Retry) ");
    EXPECT_EQ(r.err, "\r\nError BASE/1003  Variable does not exist: MQUANT" + calledFrom("TRAPPED", "trapped") +
                         calledFrom("MAIN", "main-trapped"));
}

// The directory is named here so that pending.dbf outlives the child.
TEST(FatalReport, OpenTablesAreClosedBeforeTheEnd) {
    TempDir dir;
    const ChildResult r = runChild("pending", dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "Error DBFCDX/1001  Open error: c:\\marzel\\se_prdlj.dbf\r\n(DOS Error 2) (Quit) ");
    // The record changed in the buffer reached the file.
    EXPECT_NE(readFile(dir.path() / "pending.dbf").find("written"), std::string::npos);
}

// Only the text is built, so this runs inside the test process. Quit is offered in each case; the
// two flags add Retry and Default independently.
TEST(FatalReport, ChoicesFollowTheError) {
    struct Case { bool retry, fallback; const char* tail; };
    const Case cases[] = {
        {false, false, " (Quit) "},
        {true, false, " (Quit, Retry) "},
        {false, true, " (Quit, Default) "},
        {true, true, " (Quit, Retry, Default) "},
    };
    for (const Case& c : cases) {
        const dbfcdx::RuntimeError e("DBFCDX", 1022, "Lock required", "se_prdlj", 0, c.retry, c.fallback);
        EXPECT_EQ(zova::fatalStdoutText(e), std::string("Error DBFCDX/1022  Lock required: se_prdlj") + c.tail);
    }
}

}  // namespace
