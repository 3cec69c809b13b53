// platform::File inside one process: opening, I/O, sharing modes and locks
// between two opens of the same file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "test_dir.h"

namespace {

using platform::File;
using platform::LockKind;
using platform::OpenStatus;
using platform::Share;

TEST(File, CreateWriteReadTruncate) {
    TestDir dir;
    File f;
    int os = -1;
    ASSERT_EQ(File::create(dir / "t.dbf", Share::Exclusive, f, os), OpenStatus::Ok);
    EXPECT_EQ(os, 0);
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.size(), 0);
    EXPECT_EQ(f.writeAt(0, "0123456789", 10), 10);
    EXPECT_EQ(f.writeAt(20, "xy", 2), 2);  // past the end: a hole of zeros
    EXPECT_EQ(f.size(), 22);
    char buf[32];
    EXPECT_EQ(f.readAt(8, buf, 32), 14);  // stops at end of file
    EXPECT_EQ(std::string(buf, 14), std::string("89\0\0\0\0\0\0\0\0\0\0xy", 14));
    EXPECT_EQ(f.readAt(100, buf, 4), 0);
    EXPECT_TRUE(f.truncate(5));
    EXPECT_EQ(f.size(), 5);
    EXPECT_TRUE(f.sync());
    f.close();
    EXPECT_FALSE(f.isOpen());
    EXPECT_EQ(dir.read("t.dbf"), "01234");
    EXPECT_EQ(f.readAt(0, buf, 1), -1);
    EXPECT_EQ(f.osError(), 6);

    // Create truncates an existing file.
    ASSERT_EQ(File::create(dir / "t.dbf", Share::Shared, f, os), OpenStatus::Ok);
    EXPECT_EQ(f.size(), 0);
}

TEST(File, MoveKeepsTheOpenFile) {
    TestDir dir;
    dir.write("m.dbf", "abc");
    File a;
    int os = 0;
    ASSERT_EQ(File::open(dir / "m.dbf", Share::Exclusive, false, a, os), OpenStatus::Ok);
    File b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(b.size(), 3);
    File c;
    c = std::move(b);
    EXPECT_EQ(c.size(), 3);
    File other;
    EXPECT_EQ(File::open(dir / "m.dbf", Share::Shared, false, other, os), OpenStatus::SharingConflict);
}

TEST(File, OpenFailuresCarryDosCodes) {
    TestDir dir;
    File f;
    int os = 0;
    EXPECT_EQ(File::open(dir / "missing.dbf", Share::Shared, false, f, os), OpenStatus::Failed);
    EXPECT_EQ(os, 2);
    EXPECT_EQ(File::open(dir / "nodir\\missing.dbf", Share::Shared, false, f, os), OpenStatus::Failed);
    EXPECT_EQ(os, 3);
    EXPECT_EQ(File::create(dir / "nodir/new.dbf", Share::Shared, f, os), OpenStatus::Failed);
    EXPECT_EQ(os, 3);
    EXPECT_EQ(File::open(dir.path(), Share::Shared, true, f, os), OpenStatus::AccessDenied);  // a directory
    EXPECT_EQ(os, 5);
    EXPECT_FALSE(f.isOpen());
}

TEST(File, RightsRefusedIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root is never refused";
    TestDir dir;
    dir.write("locked.dbf", "x");
    ASSERT_EQ(chmod((dir / "locked.dbf").c_str(), 0), 0);
    File f;
    int os = 0;
    EXPECT_EQ(File::open(dir / "locked.dbf", Share::Shared, false, f, os), OpenStatus::AccessDenied);
    EXPECT_EQ(os, 5);
}

TEST(File, ReadOnlyOpenReadsButDoesNotWrite) {
    TestDir dir;
    dir.write("r.dbf", "abc");
    File f;
    int os = 0;
    ASSERT_EQ(File::open(dir / "R.DBF", Share::Shared, true, f, os), OpenStatus::Ok);
    char c = 0;
    EXPECT_EQ(f.readAt(1, &c, 1), 1);
    EXPECT_EQ(c, 'b');
    EXPECT_EQ(f.writeAt(0, "z", 1), -1);
    EXPECT_NE(f.osError(), 0);
    EXPECT_TRUE(f.lock(10, 1, LockKind::Shared, false));
    EXPECT_FALSE(f.lock(20, 1, LockKind::Exclusive, false));
    EXPECT_EQ(f.osError(), 5);
    EXPECT_EQ(dir.read("r.dbf"), "abc");
}

// Two opens of one file in one process, in every pair of modes.
TEST(File, SharingModesBetweenTwoOpens) {
    struct Mode { Share share; bool readOnly; const char* name; };
    const Mode shared{Share::Shared, false, "shared"}, sharedRo{Share::Shared, true, "shared read-only"},
        excl{Share::Exclusive, false, "exclusive"}, exclRo{Share::Exclusive, true, "exclusive read-only"};
    struct Case { Mode first, second; bool allowed; };
    const Case cases[] = {
        {shared, shared, true},   {shared, sharedRo, true},  {sharedRo, shared, true},
        {shared, excl, false},    {excl, shared, false},     {excl, excl, false},
        {sharedRo, excl, false},  {excl, sharedRo, false},   {exclRo, shared, false},
        {shared, exclRo, false},  {exclRo, exclRo, false},
    };
    TestDir dir;
    dir.write("s.dbf", "x");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first.name) + " then " + c.second.name);
        File a, b;
        int os = 0;
        ASSERT_EQ(File::open(dir / "s.dbf", c.first.share, c.first.readOnly, a, os), OpenStatus::Ok);
        const OpenStatus second = File::open(dir / "s.dbf", c.second.share, c.second.readOnly, b, os);
        if (c.allowed) {
            EXPECT_EQ(second, OpenStatus::Ok);
        } else {
            EXPECT_EQ(second, OpenStatus::SharingConflict);
            EXPECT_EQ(os, 32);
            EXPECT_FALSE(b.isOpen());
            a.close();  // the conflict ends with the holder's close
            EXPECT_EQ(File::open(dir / "s.dbf", c.second.share, c.second.readOnly, b, os), OpenStatus::Ok);
        }
    }
}

TEST(File, CreateOverAFileHeldElsewhereChangesNothing) {
    TestDir dir;
    dir.write("held.dbf", "keep me");
    File holder, creator;
    int os = 0;
    ASSERT_EQ(File::open(dir / "held.dbf", Share::Shared, false, holder, os), OpenStatus::Ok);
    EXPECT_EQ(File::create(dir / "held.dbf", Share::Exclusive, creator, os), OpenStatus::SharingConflict);
    EXPECT_EQ(os, 32);
    EXPECT_EQ(dir.read("held.dbf"), "keep me");
}

TEST(File, RangeLocksBetweenTwoOpens) {
    TestDir dir;
    dir.write("l.dbf", "x");
    File a, b;
    int os = 0;
    ASSERT_EQ(File::open(dir / "l.dbf", Share::Shared, false, a, os), OpenStatus::Ok);
    ASSERT_EQ(File::open(dir / "l.dbf", Share::Shared, false, b, os), OpenStatus::Ok);

    const uint64_t high = 0x7FFFFFFEu;       // far beyond the file's end
    const uint64_t above4g = 0x100000010ull;  // needs 64-bit offsets
    ASSERT_TRUE(a.lock(high, 1, LockKind::Exclusive, false));
    EXPECT_FALSE(b.lock(high, 1, LockKind::Exclusive, false));
    EXPECT_EQ(b.osError(), 33);
    EXPECT_FALSE(b.lock(high - 5, 10, LockKind::Shared, false));  // overlapping
    EXPECT_TRUE(b.lock(high + 1, 1, LockKind::Exclusive, false));  // adjacent

    ASSERT_TRUE(a.lock(above4g, 4, LockKind::Shared, false));
    EXPECT_TRUE(b.lock(above4g, 4, LockKind::Shared, false));  // shared with shared
    EXPECT_FALSE(b.lock(above4g + 3, 1, LockKind::Exclusive, false));
    // The same low 32 bits 4 GiB lower is another range (no truncation).
    EXPECT_TRUE(b.lock(above4g - 0x100000000ull, 4, LockKind::Exclusive, false));

    EXPECT_TRUE(a.unlock(high, 1));
    EXPECT_TRUE(b.lock(high, 1, LockKind::Exclusive, false));

    // Locks end with the close of their open.
    EXPECT_TRUE(a.lock(1000, 100, LockKind::Exclusive, false));
    a.close();
    EXPECT_TRUE(b.lock(1050, 1, LockKind::Exclusive, false));
}

TEST(File, LocksMayNotReachTheSharingByte) {
    TestDir dir;
    dir.write("l.dbf", "x");
    File a;
    int os = 0;
    ASSERT_EQ(File::open(dir / "l.dbf", Share::Shared, false, a, os), OpenStatus::Ok);
    EXPECT_FALSE(a.lock(0, 0, LockKind::Exclusive, false));  // "to end of file" would include it
    EXPECT_EQ(a.osError(), 87);
    EXPECT_FALSE(a.lock(0x7FFFFFFF00000000ull, 1, LockKind::Exclusive, false));
    EXPECT_FALSE(a.lock(0xFFFFFFFFFFFFFFF0ull, 1, LockKind::Exclusive, false));
    // A shared open elsewhere is still possible, so nothing was locked.
    File b;
    EXPECT_EQ(File::open(dir / "l.dbf", Share::Shared, false, b, os), OpenStatus::Ok);
}

}  // namespace
