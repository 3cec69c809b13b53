// Directory entries and whole-file reads, writes and appends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "test_dir.h"

namespace {

// Runs the test body in a fixed time zone, restoring the old one afterwards.
class InTimeZone {
public:
    // The change affects the whole process, so the object should live only as long as the test
    // that needs it. tzset makes the C library take up the new TZ.
    explicit InTimeZone(const char* tz) {
        // The old value is copied before setenv can invalidate the pointer from getenv. hadOld_
        // records whether TZ was set at all, since the destructor has to unset it again if it was
        // not.
        if (const char* old = std::getenv("TZ")) old_ = old, hadOld_ = true;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~InTimeZone() {
        if (hadOld_) setenv("TZ", old_.c_str(), 1); else unsetenv("TZ");
        tzset();
    }
private:
    std::string old_;
    bool hadOld_ = false;
};

// Sets access and write time alike, in whole seconds. A failed ASSERT leaves only this helper, and
// the calling test carries on.
void setWriteTime(const std::string& path, time_t when) {
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimes(path.c_str(), times), 0);
}

TEST(ListFile, GivesDiskNameSizeAndLocalWriteTime) {
    TestDir dir;
    dir.write("SE_PROD.DBF", std::string(1234, 'x'));
    setWriteTime(dir / "SE_PROD.DBF", 1709647512);  // 2024-03-05 14:05:12 UTC
    InTimeZone tz("BRT3");                           // three hours behind UTC, no summer time

    const auto entry = platform::listFile(dir / "se_prod.dbf");
    ASSERT_TRUE(entry.ok());
    // The file was asked for in lower case, but the entry carries the name as it is spelled on
    // disk.
    EXPECT_EQ(entry->name, "SE_PROD.DBF");
    EXPECT_EQ(entry->size, 1234);
    EXPECT_EQ(entry->year, 2024);
    EXPECT_EQ(entry->month, 3);
    EXPECT_EQ(entry->day, 5);
    // 14:05:12 UTC less three hours is 11:05:12; the date stays the same.
    EXPECT_EQ(entry->hour, 11);
    EXPECT_EQ(entry->minute, 5);
    EXPECT_EQ(entry->second, 12);
    EXPECT_EQ(entry->attributes, "A");

    // Just after local midnight the local date is the day before UTC's.
    setWriteTime(dir / "SE_PROD.DBF", 1709604305);  // 2024-03-05 02:05:05 UTC
    const auto early = platform::listFile(dir / "SE_PROD.DBF");
    ASSERT_TRUE(early.ok());
    // 02:05:05 UTC less three hours is 23:05:05 on the day before, so the day must be taken from
    // the local time and not from UTC.
    EXPECT_EQ(early->day, 4);
    EXPECT_EQ(early->hour, 23);
    EXPECT_EQ(early->minute, 5);
    EXPECT_EQ(early->second, 5);
}

TEST(ListFile, MarksReadOnlyFiles) {
    TestDir dir;
    dir.write("ro.dbf", "x");
    ASSERT_EQ(chmod((dir / "ro.dbf").c_str(), 0444), 0);
    const auto entry = platform::listFile(dir / "ro.dbf");
    ASSERT_TRUE(entry.ok());
    // The R comes before the A that a writable file also has.
    EXPECT_EQ(entry->attributes, "RA");
}

TEST(ListFile, OnlyOrdinaryVisibleFilesAreListed) {
    TestDir dir;
    dir.write("plain.sync", "");
    dir.write(".hidden.sync", "x");
    dir.write("Sub/inner.txt", "x");
    ASSERT_EQ(mkfifo((dir / "pipe.dbf").c_str(), 0666), 0);
    ASSERT_EQ(symlink((dir / "plain.sync").c_str(), (dir / "link.sync").c_str()), 0);

    struct Case { const char* name; bool listed; };
    const Case cases[] = {
        {"plain.sync", true},  {"PLAIN.SYNC", true}, {"link.sync", true},  // a link to an ordinary file
        {".hidden.sync", false}, {".HIDDEN.sync", false}, {"Sub", false}, {"sub", false},
        {"pipe.dbf", false},   {"missing.sync", false}, {"nodir/plain.sync", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failed lookup falls back to the opposite of what the row expects, so an error fails
        // the row whether the file should be listed or not.
        EXPECT_EQ(platform::fileExists(dir / c.name).valueOr(!c.listed), c.listed);
        const auto listed = platform::listFile(dir / c.name);
        EXPECT_EQ(listed.ok(), c.listed);
        if (!c.listed) {
            EXPECT_TRUE(listed.notFound());  // what the listing never shows is not there
        }
    }
    // Reading a FIFO neither blocks nor returns anything.
    EXPECT_FALSE(platform::readWholeFile(dir / "pipe.dbf").ok());
}

// A look that fails for any reason but "not there" is no answer: the file
// may be there. Each failure here is one the OS gives for a file that does
// exist, or may.
TEST(Lookups, CannotTellIsNotMissing) {
    TestDir dir;
    dir.write("data/se_prod.dbf", "x");
    // The link points at its own name, so following it never reaches a file.
    ASSERT_EQ(symlink("loop.dbf", (dir / "loop.dbf").c_str()), 0);  // ELOOP when followed
    // 300 characters are more than the 255 that common Linux file systems allow for one name.
    std::vector<std::string> names = {dir / "loop.dbf", dir / std::string(300, 'n')};  // ENAMETOOLONG
    // Root passes permission checks, so these cases would not fail as intended when run as root.
    if (geteuid() != 0) {
        dir.write("closed/se_prod.dbf", "x");
        ASSERT_EQ(chmod((dir / "closed").c_str(), 0), 0);  // cannot be searched
        dir.write("unlisted/SE_PROD.DBF", "x");
        // Execute permission without read permission lets an exact name be opened but hides the
        // list of names. SE_PROD.DBF would be found as spelled; se_prod.dbf needs the list to be
        // matched.
        ASSERT_EQ(chmod((dir / "unlisted").c_str(), 0111), 0);  // searched, not listed
        names.push_back(dir / "closed/se_prod.dbf");
        names.push_back(dir / "closed/missing.dbf");
        names.push_back(dir / "unlisted/se_prod.dbf");  // the other letter case needs the listing
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto exists = platform::fileExists(name);
        EXPECT_FALSE(exists.ok());
        EXPECT_FALSE(exists.notFound());
        // The code must not be 0, so that a caller can report why the lookup gave no answer.
        EXPECT_NE(exists.osCode(), 0);
        EXPECT_FALSE(platform::listFile(name).ok());
        EXPECT_FALSE(platform::listFile(name).notFound());
        EXPECT_FALSE(platform::readWholeFile(name).ok());
        EXPECT_FALSE(platform::readWholeFile(name).notFound());
        EXPECT_FALSE(platform::File::open(name, platform::Share::Shared, true).notFound());
        EXPECT_FALSE(platform::nativePath(name).ok() && platform::fileExists(name).valueOr(false));
    }
    // The same names found as they are when the OS can tell.
    EXPECT_TRUE(platform::fileExists(dir / "data/SE_PROD.DBF").valueOr(false));
    // The counterpart to the loop: where the directory is plainly missing, the answer really is
    // "not there".
    EXPECT_TRUE(platform::readWholeFile(dir / "nodir/x.dbf").notFound());
}

TEST(WholeFile, BytesRoundTripExactly) {
    TestDir dir;
    static const char kBytes[] = "line\r\nwith \0 nul and \x1A eof marker\n";
    // Taking the size from the array keeps the NUL in the middle, and the - 1 drops only the
    // terminating one. Building the string from the bare pointer would stop at the first NUL.
    const std::string bytes(kBytes, sizeof kBytes - 1);
    ASSERT_TRUE(platform::writeWholeFile(dir / "a.sync", bytes).ok());
    EXPECT_EQ(platform::readWholeFile(dir / "A.SYNC").valueOr(""), bytes);
    // A shorter write truncates; an empty write leaves an empty file.
    ASSERT_TRUE(platform::writeWholeFile(dir / "a.sync", "short").ok());
    EXPECT_EQ(dir.read("a.sync"), "short");
    ASSERT_TRUE(platform::writeWholeFile(dir / "a.sync", "").ok());
    // Checked apart from the contents, to show that an empty write leaves the file in place.
    EXPECT_TRUE(dir.has("a.sync"));
    EXPECT_EQ(dir.read("a.sync"), "");
}

TEST(WholeFile, FailuresSayWhy) {
    TestDir dir;
    EXPECT_TRUE(platform::readWholeFile(dir / "missing").notFound());
    // A directory is refused with 5, whereas a missing directory part below gives 3, so the two
    // can be told apart.
    EXPECT_EQ(platform::readWholeFile(dir.path()).osCode(), 5);  // a directory
    EXPECT_EQ(platform::writeWholeFile(dir / "nodir/a.sync", "x").osCode(), 3);
    EXPECT_EQ(platform::appendToFile(dir / "nodir/a.log", "x").osCode(), 3);
    EXPECT_FALSE(platform::writeWholeFile(dir.path(), "x").ok());
}

TEST(WholeFile, AppendCreatesThenAppendsToTheExistingFile) {
    TestDir dir;
    ASSERT_TRUE(platform::appendToFile(dir / "prog.log", "one\r\n").ok());
    ASSERT_TRUE(platform::appendToFile(dir / "prog.log", "two\r\n").ok());
    EXPECT_EQ(dir.read("prog.log"), "one\r\ntwo\r\n");

    // An existing file in other letter case is the one appended to.
    dir.write("PROG2.LOG", "old\r\n");
    ASSERT_TRUE(platform::appendToFile(dir / "prog2.log", "new\r\n").ok());
    EXPECT_EQ(dir.read("PROG2.LOG"), "old\r\nnew\r\n");
    // No second file may appear under the spelling asked for, or the log would be split over two
    // files.
    EXPECT_FALSE(dir.has("prog2.log"));
}

TEST(WholeFile, FileHeldExclusivelyIsNeitherReadNorWritten) {
    TestDir dir;
    dir.write("held.sync", "original");
    {
        platform::Result<platform::File> holder =
            platform::File::open(dir / "held.sync", platform::Share::Exclusive, false);
        // The holder lives only in this block. Its destructor closes the file at the closing
        // brace, and that is what lets the read after the block succeed.
        ASSERT_TRUE(holder.ok());
        EXPECT_TRUE(platform::readWholeFile(dir / "held.sync").status().sharingConflict());
        EXPECT_TRUE(platform::writeWholeFile(dir / "held.sync", "new").sharingConflict());
        EXPECT_TRUE(platform::appendToFile(dir / "held.sync", "more").sharingConflict());
        EXPECT_EQ(dir.read("held.sync"), "original");  // not truncated by the refused write
    }
    EXPECT_EQ(platform::readWholeFile(dir / "held.sync").valueOr(""), "original");

    // Held shared, it reads and appends, but is not rewritten.
    platform::Result<platform::File> holder = platform::File::open(dir / "held.sync", platform::Share::Shared, false);
    ASSERT_TRUE(holder.ok());
    EXPECT_EQ(platform::readWholeFile(dir / "held.sync").valueOr(""), "original");
    EXPECT_TRUE(platform::appendToFile(dir / "held.sync", "+").ok());
    // Appending gets along with a shared holder but rewriting does not, so a file in use is not
    // emptied under its reader. The next line shows that only the "+" was added.
    EXPECT_FALSE(platform::writeWholeFile(dir / "held.sync", "new").ok());
    EXPECT_EQ(dir.read("held.sync"), "original+");
}

TEST(RemoveFile, DeletesOrTellsWhyNot) {
    TestDir dir;
    dir.write("Gone.dbf", "x");
    EXPECT_TRUE(platform::removeFile(dir / "gone.DBF").ok());
    EXPECT_FALSE(dir.has("Gone.dbf"));

    // The file is gone but its directory exists, which gives 2; the missing directory in the next
    // line gives 3.
    EXPECT_EQ(platform::removeFile(dir / "gone.dbf").osCode(), 2);
    EXPECT_EQ(platform::removeFile(dir / "nodir/gone.dbf").osCode(), 3);

    dir.write("open.dbf", "x");
    // Even a shared, read-only open is enough to block the removal, although Linux itself would
    // allow an open file to be unlinked.
    platform::Result<platform::File> holder = platform::File::open(dir / "open.dbf", platform::Share::Shared, true);
    ASSERT_TRUE(holder.ok());
    EXPECT_TRUE(platform::removeFile(dir / "open.dbf").sharingConflict());
    EXPECT_TRUE(dir.has("open.dbf"));
}

TEST(RenameFile, ReplacesOrNeverAsAsked) {
    TestDir dir;
    dir.write("a.new", "new");
    dir.write("target", "old");
    // With Replace::Never a taken target is refused, and both files must keep their contents, as
    // the next two lines check.
    EXPECT_TRUE(platform::renameFile(dir / "a.new", dir / "target", platform::Replace::Never).alreadyExists());
    EXPECT_EQ(dir.read("target"), "old");
    EXPECT_EQ(dir.read("a.new"), "new");
    EXPECT_TRUE(platform::renameFileDurably(dir / "a.new", dir / "fresh", platform::Replace::Never).ok());
    EXPECT_EQ(dir.read("fresh"), "new");
    EXPECT_FALSE(dir.has("a.new"));
    // Without a third argument an existing target is replaced: target held "old" and now gets
    // "new".
    EXPECT_TRUE(platform::renameFile(dir / "fresh", dir / "target").ok());
    EXPECT_EQ(dir.read("target"), "new");
}

TEST(Process, ExecutableAndWorkingDirectory) {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // readlink does not terminate its result, so the length has to come from n.
    EXPECT_EQ(platform::executablePath(), std::string(self, static_cast<size_t>(n)));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(platform::workingDirectory().valueOr(""), cwd);
}

TEST(Clock, LocalNowFollowsTheLocalClock) {
    InTimeZone tz("BRT3");
    // The readings around it come from the same clock: time() reads a
    // coarser one that may still show the last second when the precise
    // clock has passed into the next.
    const auto realSeconds = [] {
        struct timespec ts {};
        clock_gettime(CLOCK_REALTIME, &ts);
        return ts.tv_sec;
    };
    const time_t before = realSeconds();
    const platform::LocalTime now = platform::localNow();
    const time_t after = realSeconds();
    // now, read as a local time, lies between the two readings of the clock.
    struct tm local {};
    local.tm_year = now.year - 1900;
    local.tm_mon = now.month - 1;
    local.tm_mday = now.day;
    local.tm_hour = now.hour;
    local.tm_min = now.minute;
    local.tm_sec = now.second;
    local.tm_isdst = -1;
    const time_t seen = mktime(&local);
    EXPECT_GE(seen, before);
    EXPECT_LE(seen, after);
    EXPECT_GE(now.millisecond, 0);
    EXPECT_LE(now.millisecond, 999);
}

}  // namespace
