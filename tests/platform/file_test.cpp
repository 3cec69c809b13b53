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
using platform::Result;
using platform::Share;
using platform::Status;

// The file of a call that must succeed.
File opened(Result<File> r) {
    // A failure is recorded but does not stop the test. The caller then gets a closed File, so no
    // missing value is dereferenced.
    EXPECT_TRUE(r.ok()) << "DOS error " << r.osCode();
    return r.ok() ? std::move(*r) : File();
}

TEST(File, CreateWriteReadTruncate) {
    TestDir dir;
    File f = opened(File::create(dir / "t.dbf", Share::Exclusive));
    EXPECT_TRUE(f.isOpen());
    // The fallback given to valueOr always differs from the expected value, here and below, so a
    // failed call cannot pass as a right answer.
    EXPECT_EQ(f.size().valueOr(99), 0u);
    EXPECT_TRUE(f.writeAt(0, "0123456789", 10).ok());
    EXPECT_TRUE(f.writeAt(20, "xy", 2).ok());  // past the end: a hole of zeros
    EXPECT_EQ(f.size().valueOr(0), 22u);
    char buf[32];
    // The file is 22 bytes long, so from offset 8 only 22 - 8 = 14 are left of the 32 asked for:
    // "89", the ten zeros of the hole at 10 to 19, and "xy".
    EXPECT_EQ(f.readAt(8, buf, 32).valueOr(0), 14u);  // stops at end of file
    // The length is passed explicitly because the text holds NUL bytes, which would otherwise end
    // it after "89".
    EXPECT_EQ(std::string(buf, 14), std::string("89\0\0\0\0\0\0\0\0\0\0xy", 14));
    // Reading wholly past the end is a success with 0 bytes, not an error.
    EXPECT_EQ(f.readAt(100, buf, 4).valueOr(99), 0u);
    EXPECT_TRUE(f.truncate(5).ok());
    EXPECT_EQ(f.size().valueOr(0), 5u);
    EXPECT_TRUE(f.sync().ok());
    EXPECT_TRUE(f.close().ok());
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(f.close().ok());  // closing again does nothing
    EXPECT_EQ(dir.read("t.dbf"), "01234");
    // A closed file is different from the end of the file: the read fails and carries a code of
    // its own.
    const Result<size_t> closedRead = f.readAt(0, buf, 1);
    EXPECT_FALSE(closedRead.ok());
    EXPECT_EQ(closedRead.osCode(), 6);

    // Create truncates an existing file.
    File again = opened(File::create(dir / "t.dbf", Share::Shared));
    EXPECT_EQ(again.size().valueOr(99), 0u);
}

TEST(File, CreateNewNeverReplacesAFile) {
    TestDir dir;
    File made = opened(File::createNew(dir / "n.dbf", Share::Exclusive));
    EXPECT_TRUE(made.writeAt(0, "new", 3).ok());
    EXPECT_TRUE(made.close().ok());
    // The first file is already closed here, so the refusal comes from the name being taken and
    // not from a sharing conflict.
    const Result<File> second = File::createNew(dir / "n.dbf", Share::Exclusive);
    EXPECT_TRUE(second.status().alreadyExists());
    EXPECT_EQ(second.osCode(), 80);
    EXPECT_EQ(dir.read("n.dbf"), "new");
    // A missing directory is reported as not found, so callers can tell it from a name that is
    // taken.
    EXPECT_TRUE(File::createNew(dir / "nodir/n.dbf", Share::Shared).notFound());
}

TEST(File, MoveKeepsTheOpenFile) {
    TestDir dir;
    dir.write("m.dbf", "abc");
    File a = opened(File::open(dir / "m.dbf", Share::Exclusive, false));
    File b(std::move(a));
    EXPECT_FALSE(a.isOpen());
    EXPECT_EQ(b.size().valueOr(0), 3u);
    File c;
    c = std::move(b);
    EXPECT_EQ(c.size().valueOr(0), 3u);
    // The exclusive hold travels with the moves: a and b have given it up, but c still has it, so
    // another open is refused.
    EXPECT_TRUE(File::open(dir / "m.dbf", Share::Shared, false).status().sharingConflict());
    // Assigning over an open file closes it.
    c = File();
    EXPECT_TRUE(File::open(dir / "m.dbf", Share::Shared, false).ok());
}

// Only "not there" is not there; a directory is refused, not missing.
TEST(File, OpenFailuresCarryDosCodesAndKinds) {
    TestDir dir;
    dir.write("plain", "x");
    struct Case {
        std::string path;
        bool create;
        int code;
        Status::Kind kind;
    };
    // A missing last name gives 2, while a missing or unusable directory part gives 3, for create
    // as well as open. The second row also shows that a backslash separates directories.
    const Case cases[] = {
        {dir / "missing.dbf", false, 2, Status::Kind::NotFound},
        {dir / "nodir\\missing.dbf", false, 3, Status::Kind::NotFound},
        {dir / "nodir/new.dbf", true, 3, Status::Kind::NotFound},
        {dir / "plain/below.dbf", false, 3, Status::Kind::NotFound},  // a directory part is a file
        {dir.path(), false, 5, Status::Kind::AccessDenied},           // a directory
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const Result<File> r = c.create ? File::create(c.path, Share::Shared) : File::open(c.path, Share::Shared, true);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ(r.osCode(), c.code);
        EXPECT_EQ(r.status().kind(), c.kind);
    }
}

TEST(File, RightsRefusedIsAccessDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root is never refused";
    TestDir dir;
    dir.write("locked.dbf", "x");
    ASSERT_EQ(chmod((dir / "locked.dbf").c_str(), 0), 0);
    const Result<File> r = File::open(dir / "locked.dbf", Share::Shared, false);
    EXPECT_TRUE(r.status().accessDenied());
    EXPECT_EQ(r.osCode(), 5);
}

TEST(File, ReadOnlyOpenReadsButDoesNotWrite) {
    TestDir dir;
    dir.write("r.dbf", "abc");
    // The file on disk is r.dbf; the open finds it although the letter case differs.
    File f = opened(File::open(dir / "R.DBF", Share::Shared, true));
    char c = 0;
    EXPECT_EQ(f.readAt(1, &c, 1).valueOr(0), 1u);
    EXPECT_EQ(c, 'b');
    EXPECT_FALSE(f.writeAt(0, "z", 1).ok());
    EXPECT_TRUE(f.lock(10, 1, LockKind::Shared, false).ok());
    // Range 20 does not touch the shared lock at 10, so the refusal comes from the read-only open.
    // It is reported as access denied and not as a lock conflict, since waiting for another holder
    // would not help.
    const Status refused = f.lock(20, 1, LockKind::Exclusive, false);
    EXPECT_EQ(refused.osCode(), 5);
    EXPECT_FALSE(refused.lockConflict());
    EXPECT_EQ(dir.read("r.dbf"), "abc");
}

// Two opens of one file in one process, in every pair of modes.
TEST(File, SharingModesBetweenTwoOpens) {
    struct Mode { Share share; bool readOnly; const char* name; };
    const Mode shared{Share::Shared, false, "shared"}, sharedRo{Share::Shared, true, "shared read-only"},
        excl{Share::Exclusive, false, "exclusive"}, exclRo{Share::Exclusive, true, "exclusive read-only"};
    struct Case { Mode first, second; bool allowed; };
    // Only pairs where both sides are shared are allowed. Read-only makes no difference: an
    // exclusive read-only open shuts out others just as a writable one does.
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
        File a = opened(File::open(dir / "s.dbf", c.first.share, c.first.readOnly));
        const Result<File> second = File::open(dir / "s.dbf", c.second.share, c.second.readOnly);
        if (c.allowed) {
            EXPECT_TRUE(second.ok());
        } else {
            EXPECT_TRUE(second.status().sharingConflict());
            EXPECT_EQ(second.osCode(), 32);
            EXPECT_TRUE(a.close().ok());  // the conflict ends with the holder's close
            // The same open that was just refused succeeds once a is closed, so the refused
            // attempt left nothing behind that blocks.
            EXPECT_TRUE(File::open(dir / "s.dbf", c.second.share, c.second.readOnly).ok());
        }
    }
}

// Create normally empties an existing file. The sharing check therefore has to come before the
// truncation, or the holder would lose "keep me" although the call failed.
TEST(File, CreateOverAFileHeldElsewhereChangesNothing) {
    TestDir dir;
    dir.write("held.dbf", "keep me");
    File holder = opened(File::open(dir / "held.dbf", Share::Shared, false));
    const Result<File> creator = File::create(dir / "held.dbf", Share::Exclusive);
    EXPECT_TRUE(creator.status().sharingConflict());
    EXPECT_EQ(creator.osCode(), 32);
    EXPECT_EQ(dir.read("held.dbf"), "keep me");
}

TEST(File, RangeLocksBetweenTwoOpens) {
    TestDir dir;
    dir.write("l.dbf", "x");
    File a = opened(File::open(dir / "l.dbf", Share::Shared, false));
    File b = opened(File::open(dir / "l.dbf", Share::Shared, false));

    const uint64_t high = 0x7FFFFFFEu;       // far beyond the file's end
    const uint64_t above4g = 0x100000010ull;  // needs 64-bit offsets
    ASSERT_TRUE(a.lock(high, 1, LockKind::Exclusive, false).ok());
    const Status held = b.lock(high, 1, LockKind::Exclusive, false);
    EXPECT_TRUE(held.lockConflict());
    EXPECT_EQ(held.osCode(), 33);
    // The range runs from high - 5 to high + 4 and so includes the one byte that a holds. A shared
    // request is refused too, because a's lock is exclusive.
    EXPECT_FALSE(b.lock(high - 5, 10, LockKind::Shared, false).ok());  // overlapping
    EXPECT_TRUE(b.lock(high + 1, 1, LockKind::Exclusive, false).ok());  // adjacent

    ASSERT_TRUE(a.lock(above4g, 4, LockKind::Shared, false).ok());
    EXPECT_TRUE(b.lock(above4g, 4, LockKind::Shared, false).ok());  // shared with shared
    // This is the last byte of the four that a holds shared. One byte of overlap is enough to
    // refuse an exclusive lock.
    EXPECT_FALSE(b.lock(above4g + 3, 1, LockKind::Exclusive, false).ok());
    // The same low 32 bits 4 GiB lower is another range (no truncation).
    EXPECT_TRUE(b.lock(above4g - 0x100000000ull, 4, LockKind::Exclusive, false).ok());

    EXPECT_TRUE(a.unlock(high, 1).ok());
    // The request that was refused above now succeeds, as a has unlocked exactly the range it had
    // locked.
    EXPECT_TRUE(b.lock(high, 1, LockKind::Exclusive, false).ok());

    // Locks end with the close of their open.
    EXPECT_TRUE(a.lock(1000, 100, LockKind::Exclusive, false).ok());
    EXPECT_TRUE(a.close().ok());
    // Byte 1050 lies inside the 1000 to 1099 that a had locked and never unlocked, so only the
    // close can have freed it.
    EXPECT_TRUE(b.lock(1050, 1, LockKind::Exclusive, false).ok());
}

TEST(File, LocksMayNotReachTheSharingByte) {
    TestDir dir;
    dir.write("l.dbf", "x");
    File a = opened(File::open(dir / "l.dbf", Share::Shared, false));
    const Status endless = a.lock(0, 0, LockKind::Exclusive, false);  // "to end of file" would include it
    EXPECT_EQ(endless.osCode(), 87);
    EXPECT_FALSE(a.lock(0x7FFFFFFF00000000ull, 1, LockKind::Exclusive, false).ok());
    // This offset does not fit in a signed 64-bit number. It must be refused rather than wrap
    // round to a negative position.
    EXPECT_FALSE(a.lock(0xFFFFFFFFFFFFFFF0ull, 1, LockKind::Exclusive, false).ok());
    // A shared open elsewhere is still possible, so nothing was locked.
    EXPECT_TRUE(File::open(dir / "l.dbf", Share::Shared, false).ok());
}

}  // namespace
