// Standard streams guarded at start, durable renames, and the temporaries of
// whole-file writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_dir.h"

namespace {

// Runs body in a child process and returns its exit code (-1 when it died of a signal).
template <typename Body>
int inChild(Body body) {
    const pid_t pid = fork();
    // _exit skips the exit handlers and the stdio buffers copied from the parent, so the test
    // program's own output is not written twice.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StandardStreams, ClosedStreamsAreNeverTakenByAFile) {
    // Standard output and error closed: without the guard the two tables
    // would get descriptors 1 and 2 and receive the report and the trace.
    TestDir dir;
    dir.write("a.dbf", "rows");
    dir.write("b.dbf", "rows");
    const int code = inChild([&] {
        close(1);
        close(2);
        // A new descriptor takes the lowest free number, so the guard has to fill 1 and 2 before
        // the first table is opened.
        platform::guardStandardStreams();
        const platform::Result<platform::File> a = platform::File::open(dir / "a.dbf", platform::Share::Shared, false);
        const platform::Result<platform::File> b = platform::File::open(dir / "b.dbf", platform::Share::Shared, false);
        // An assertion failing in the forked child would not reach the parent's test result, so
        // the outcome travels as an exit code.
        if (!a.ok() || !b.ok()) return 10;
        platform::writeStdout("report");  // to the null device
        platform::writeStderr("trace");
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(dir.read("a.dbf"), "rows");
    EXPECT_EQ(dir.read("b.dbf"), "rows");
}

TEST(StandardStreams, AReaderThatWentAwayDoesNotEndTheProcess) {
    const int code = inChild([] {
        int ends[2];
        if (pipe(ends) != 0) return 10;
        // With no reader left, a write to the pipe raises SIGPIPE, whose default action ends the
        // process; inChild would then return -1.
        close(ends[0]);
        dup2(ends[1], 1);
        platform::guardStandardStreams();
        platform::writeStdout(std::string(100000, 'x'));  // EPIPE, quietly
        return 0;
    });
    EXPECT_EQ(code, 0);
}

TEST(DurableRename, ReplacesTheTargetOrTellsWhyNot) {
    TestDir dir;
    dir.write("new.cdx.~new", "whole new index");
    dir.write("new.cdx", "old index");
    ASSERT_TRUE(platform::renameFileDurably(dir / "new.cdx.~new", dir / "new.cdx").ok());
    EXPECT_EQ(dir.read("new.cdx"), "whole new index");
    EXPECT_FALSE(dir.has("new.cdx.~new"));

    // 2 says that the source does not exist; the failed rename must leave the target untouched.
    EXPECT_EQ(platform::renameFileDurably(dir / "missing", dir / "new.cdx").osCode(), 2);
    EXPECT_EQ(dir.read("new.cdx"), "whole new index");
}

TEST(Temporaries, OnlyThoseOfTheNamedFileAreRemoved) {
    TestDir dir;
    // A temporary is the file's name in any letter case, followed by ".~" and a suffix.
    const std::vector<std::string> theirs = {"se_prod.sync.~1234", "SE_PROD.SYNC.~77", "se_prod.sync.~new"};
    // Near misses: the file itself, "~" without the dot, a longer extension, another stem and a
    // longer prefix.
    const std::vector<std::string> others = {"se_prod.sync", "se_prod.sync~1", "se_prod.syncx.~1", "se_movnf.sync.~1",
                                             "xse_prod.sync.~1"};
    for (const auto& name : theirs) dir.write(name, "t");
    for (const auto& name : others) dir.write(name, "o");

    std::vector<std::string> removed = platform::removeTemporariesOf(dir / "se_prod.sync").valueOr({});
    // The order of directory entries is not fixed, so both lists are sorted before they are
    // compared.
    std::sort(removed.begin(), removed.end());
    std::vector<std::string> expected;
    // The paths returned carry the spelling on disk, such as "SE_PROD.SYNC.~77", not that of the
    // name asked for.
    for (const auto& name : theirs) expected.push_back(dir / name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(removed, expected);
    for (const auto& name : theirs) EXPECT_FALSE(dir.has(name)) << name;
    for (const auto& name : others) EXPECT_TRUE(dir.has(name)) << name;
}

}  // namespace
