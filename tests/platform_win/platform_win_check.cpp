// Checks the Windows platform layer on Windows or under Wine. GoogleTest is
// not available for the cross build, so this is a plain program:
//
//   platform_win_check                      runs every check in a fresh
//                                           directory under %TEMP%, prints
//                                           "N passed, M failed", exits 1 on
//                                           any failure
//   platform_win_check console              writes a fixed byte sequence to
//                                           stdout and stderr (the caller
//                                           compares the bytes)
//   platform_win_check trylock PATH OFFSET  tries an exclusive one-byte lock
//                                           once; prints "locked" or
//                                           "refused N"
//
// The checks start this program again as a second process to hold a file or
// a lock ("hold-exclusive", "hold-lock").
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace {

using platform::File;
using platform::LockKind;
using platform::Result;
using platform::Share;
using platform::Status;

// Totals that report() updates and main turns into the summary and the exit code. They are plain
// ints: the holder thread in checkLocks makes no checks, so one thread touches them. A helper
// process counts in its own copy, so the parent learns of trouble there through what it observes.
int passed = 0, failed = 0;

// A failed check is counted and printed but does not stop the run, so the lines after it work with
// whatever state is left. Code that reads through a Result therefore tests ok() again first.
void report(bool ok, const char* what, int line, const std::string& detail = {}) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED line %d: %s%s%s\n", line, what, detail.empty() ? "" : "  -- ", detail.c_str());
    // A redirected stdout is buffered; flushing here keeps the message even if a later check
    // crashes or hangs.
    std::fflush(stdout);
}

// These are macros so that __LINE__ is the line of the check and #cond its source text; a function
// would report its own line.
#define CHECK(cond) report((cond), #cond, __LINE__)
// Both arguments are evaluated twice, for the comparison and for the detail text, even when they
// match. Pass expressions that can be repeated: reads, or operations expected to be refused. A
// lock or delete that succeeds would run a second time against changed state.
#define CHECK_EQ(a, b) \
    report((a) == (b), #a " == " #b, __LINE__, "got " + show(a) + ", expected " + show(b))

std::string show(const std::string& s) { return '"' + s + '"'; }
// Without this overload a string literal would go to the template below, where std::to_string has
// no version for a pointer.
std::string show(const char* s) { return show(std::string(s)); }
// Numbers, bools and chars end up in std::to_string, so a char is shown by its code: 'Z' appears
// as 90.
template <typename T>
std::string show(T v) {
    // The branch not taken is discarded at compile time. With a plain if, std::to_string(v) would
    // have to compile for scoped enums too, and they do not convert to a number.
    if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<int>(v));
    else
        return std::to_string(v);
}

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a Kind is added. The "?" answers for a value outside the enum.
const char* kindName(Status::Kind k) {
    switch (k) {
        case Status::Kind::Ok: return "Ok";
        case Status::Kind::NotFound: return "NotFound";
        case Status::Kind::SharingConflict: return "SharingConflict";
        case Status::Kind::LockConflict: return "LockConflict";
        case Status::Kind::AccessDenied: return "AccessDenied";
        case Status::Kind::AlreadyExists: return "AlreadyExists";
        case Status::Kind::Other: return "Other";
    }
    return "?";
}

// The file of an open that must succeed.
File opened(Result<File> r, int line) {
    // A failed open is reported with the caller's line, which OPENED passes in. The caller then
    // gets a default-constructed File and goes on, so one failed open can bring further failures
    // after it.
    report(r.ok(), "open", line, "DOS error " + std::to_string(r.osCode()));
    return r.ok() ? std::move(*r) : File();
}
#define OPENED(call) opened(call, __LINE__)

// Set by main before the first check; at() and put() depend on it. The helper modes run without it
// and take full paths from their arguments.
std::string dir;  // the scratch directory, ending with "\"

// Plain joining, so a name may reach into a subdirectory, as "nodir\\x.dbf" does, or hold a zero
// byte.
std::string at(const std::string& name) { return dir + name; }

// Replaces the contents of an existing file. A failure is reported under this line, not the
// caller's, and the path is not in the message.
void put(const std::string& name, const std::string& bytes) { CHECK(platform::writeWholeFile(at(name), bytes).ok()); }

// A failure becomes readable text such as "(DOS error 2)", which differs from the expected
// contents, so CHECK_EQ fails and shows the code in one message.
std::string text(const Result<std::string>& r) { return r.ok() ? *r : "(DOS error " + std::to_string(r.osCode()) + ")"; }

// Each byte becomes one wchar_t without any code page conversion. The scratch path goes through
// here as well, so it has to be ASCII like the names.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII names only

// Polls up to 1000 times with 10 ms between tries, so it gives up after roughly ten seconds. The
// helpers create the awaited file after they hold what they were asked for, so its existence means
// the hold has begun.
bool waitForFile(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
        Sleep(10);
    }
    return false;
}

// Starts this program again with the arguments; the process handle.
HANDLE startSelf(const std::string& args) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The quotes keep a program path with spaces in one piece. The arguments are joined unquoted
    // and the child splits them at spaces, so none of them may contain one.
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + wide(args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line buffer, hence the modifiable string and
    // data(). FALSE keeps the child from inheriting handles; an inherited file handle would keep
    // files open beyond the parent's own close.
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    // The thread handle is not needed. The process handle passes to the caller, who gives it to
    // finish().
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

// Accepts the null of a failed start, so callers need no branch of their own. Waiting for the
// process to end, for 20 seconds at most, matters for more than tidiness: the files it held are
// closed by then, and the steps that follow open them again. The exit code is not looked at.
void finish(HANDLE process) {
    if (process == nullptr) return;
    WaitForSingleObject(process, 20000);
    CloseHandle(process);
}

// ---- Sharing modes ------------------------------------------------------

void checkSharingModes() {
    // The ten bytes are counted again below, to show that a refused create did not cut the file.
    put("share.dbf", "0123456789");
    struct Case {
        Share first;
        bool firstReadOnly;
        Share second;
        bool allowed;
    };
    // A read-only first open does not soften the outcome: a shared reader still blocks an
    // exclusive open, and an exclusive reader still blocks a shared one. The second open asks for
    // writing in each row.
    const Case cases[] = {
        {Share::Shared, false, Share::Shared, true},
        {Share::Shared, true, Share::Shared, true},
        {Share::Shared, false, Share::Exclusive, false},
        {Share::Shared, true, Share::Exclusive, false},
        {Share::Exclusive, false, Share::Shared, false},
        {Share::Exclusive, false, Share::Exclusive, false},
        {Share::Exclusive, true, Share::Shared, false},
    };
    for (const Case& c : cases) {
        // Both opens end with the loop body, so each row starts with nobody holding the file. This
        // relies on a File closing when it goes out of scope.
        File first = OPENED(File::open(at("share.dbf"), c.first, c.firstReadOnly));
        const Result<File> second = File::open(at("share.dbf"), c.second, false);
        report(second.ok() == c.allowed, "second open", __LINE__,
               std::string("got ") + kindName(second.status().kind()));
        if (!c.allowed) {
            CHECK(second.status().sharingConflict());
            // 32 is ERROR_SHARING_VIOLATION. The number is checked next to the kind because
            // callers see both.
            CHECK_EQ(second.osCode(), 32);
        }
    }
    {  // once the holder is gone the file opens exclusively
        File a = OPENED(File::open(at("share.dbf"), Share::Exclusive, false));
        CHECK(a.close().ok());
        File b = OPENED(File::open(at("share.dbf"), Share::Exclusive, false));
    }
    {  // creating over a file held exclusively changes nothing
        File holder = OPENED(File::open(at("share.dbf"), Share::Exclusive, false));
        const Result<File> creator = File::create(at("share.dbf"), Share::Shared);
        CHECK(creator.status().sharingConflict());
        CHECK_EQ(creator.osCode(), 32);
        // The size is asked through the holder's own open. valueOr(0) makes a failed query differ
        // from 10 too.
        CHECK_EQ(holder.size().valueOr(0), uint64_t(10));
    }
    {  // another process holding the file exclusively
        // The child holds the file for 1500 ms from the moment it writes the ".ready" file. The
        // refused calls below have to happen inside that time, or they would find the file free.
        HANDLE child = startSelf("hold-exclusive " + at("share.dbf") + " 1500");
        CHECK(child != nullptr);
        CHECK(waitForFile(at("share.dbf.ready")));
        const Result<File> refused = File::open(at("share.dbf"), Share::Shared, true);
        CHECK(refused.status().sharingConflict());
        CHECK_EQ(refused.osCode(), 32);
        // The whole-file functions open the file themselves, so they must pass on the same
        // conflict instead of an empty result.
        CHECK(platform::readWholeFile(at("share.dbf")).status().sharingConflict());
        CHECK(platform::appendToFile(at("share.dbf"), "x").sharingConflict());
        // The exclusive open on the next line can succeed only after the child has ended.
        finish(child);
        File f = OPENED(File::open(at("share.dbf"), Share::Exclusive, false));
    }
}

void checkOpenFailures() {
    // checkWholeFiles uses "adir" again and expects access denied for it, so this check has to run
    // before that one.
    CreateDirectoryW(wide(at("adir")).c_str(), nullptr);
    put("ro.dbf", "x");
    // The flag comes after put(), which could not write to a read-only file.
    SetFileAttributesW(wide(at("ro.dbf")).c_str(), FILE_ATTRIBUTE_READONLY);
    struct Case {
        std::string path;
        bool create;
        Status::Kind expected;
        int code;
    };
    // Code 2 means the directory exists but the file does not, code 3 that the directory itself is
    // missing; both count as NotFound. "NUL" is a device that Windows itself would open, yet the
    // layer must refuse it. The last name is eight bytes with a zero in the middle: it must be
    // rejected whole, not shortened to "bad".
    const Case cases[] = {
        {at("missing.dbf"), false, Status::Kind::NotFound, 2},
        {at("nodir\\x.dbf"), false, Status::Kind::NotFound, 3},
        {at("nodir\\x.dbf"), true, Status::Kind::NotFound, 3},
        {at("adir"), false, Status::Kind::AccessDenied, 5},
        {"NUL", false, Status::Kind::AccessDenied, 5},
        {at("ro.dbf"), false, Status::Kind::AccessDenied, 5},
        {at("ro.dbf"), true, Status::Kind::AccessDenied, 5},
        {at(std::string("bad\0name", 8)), false, Status::Kind::NotFound, 123},
    };
    // Wine run by root lets anyone write a read-only file (it keeps the flag
    // as Unix permissions, which do not bind root): those cases then say nothing.
    const HANDLE probe = CreateFileW(wide(at("ro.dbf")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool readOnlyEnforced = probe == INVALID_HANDLE_VALUE;
    if (!readOnlyEnforced) {
        // The probe was opened with sharing mode 0. Left open, it would turn the later opens of
        // this file into sharing conflicts.
        CloseHandle(probe);
        std::printf("note: read-only files are writable here (Wine as root?): read-only open cases skipped\n");
    }
    for (const Case& c : cases) {
        if (!readOnlyEnforced && c.path == at("ro.dbf")) continue;
        const Result<File> got =
            c.create ? File::create(c.path, Share::Shared) : File::open(c.path, Share::Shared, false);
        // The rows share one line number, so the path in the label tells them apart. Kind and code
        // are judged together: the right kind with the wrong number still fails.
        report(got.status().kind() == c.expected && got.osCode() == c.code, ("open " + c.path).c_str(), __LINE__,
               std::string("got ") + kindName(got.status().kind()) + " " + std::to_string(got.osCode()));
    }
    File f = OPENED(File::open(at("ro.dbf"), Share::Shared, true));  // read-only open of a read-only file is fine
    CHECK(f.close().ok());
    // A file made because it was missing never replaces one that appeared.
    const Result<File> again = File::createNew(at("ro.dbf"), Share::Exclusive);
    // The file exists and is read-only as well. Where create() answered 5 for it above,
    // createNew() has to say that the name is taken.
    CHECK(again.status().alreadyExists());
    CHECK_EQ(again.osCode(), 80);
    SetFileAttributesW(wide(at("ro.dbf")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Which Windows codes make a file missing: only those that say it is not
// there. A share that does not answer says nothing about the file.
void checkErrorMapping() {
    struct Case {
        DWORD code;
        Status::Kind kind;
    };
    const Case cases[] = {
        {ERROR_SUCCESS, Status::Kind::Ok},
        {ERROR_FILE_NOT_FOUND, Status::Kind::NotFound},      // 2
        {ERROR_PATH_NOT_FOUND, Status::Kind::NotFound},      // 3
        {ERROR_INVALID_NAME, Status::Kind::NotFound},        // 123
        {ERROR_BAD_PATHNAME, Status::Kind::NotFound},        // 161
        {ERROR_ACCESS_DENIED, Status::Kind::AccessDenied},   // 5
        {ERROR_SHARING_VIOLATION, Status::Kind::SharingConflict},  // 32
        {ERROR_LOCK_VIOLATION, Status::Kind::LockConflict},  // 33
        {ERROR_FILE_EXISTS, Status::Kind::AlreadyExists},    // 80
        {ERROR_ALREADY_EXISTS, Status::Kind::AlreadyExists},  // 183
        // cannot tell
        {ERROR_GEN_FAILURE, Status::Kind::Other},            // 31
        {ERROR_BAD_NETPATH, Status::Kind::Other},            // 53
        {ERROR_UNEXP_NET_ERR, Status::Kind::Other},          // 59
        {ERROR_NETNAME_DELETED, Status::Kind::Other},        // 64
        {ERROR_BAD_NET_NAME, Status::Kind::Other},           // 67
        {ERROR_SEM_TIMEOUT, Status::Kind::Other},            // 121
        {ERROR_NETWORK_UNREACHABLE, Status::Kind::Other},    // 1231
        {ERROR_DEV_NOT_EXIST, Status::Kind::Other},          // 55
        {ERROR_WRITE_PROTECT, Status::Kind::Other},          // 19
        {ERROR_NOT_READY, Status::Kind::Other},              // 21
        {ERROR_DISK_FULL, Status::Kind::Other},              // 112
        {ERROR_INVALID_HANDLE, Status::Kind::Other},         // 6
        {ERROR_NO_MORE_FILES, Status::Kind::Other},          // 18
        {ERROR_INVALID_DRIVE, Status::Kind::Other},          // 15
        {ERROR_NETWORK_BUSY, Status::Kind::Other},           // 54
        {ERROR_IO_DEVICE, Status::Kind::Other},              // 1117
        {ERROR_CONNECTION_ABORTED, Status::Kind::Other},     // 1236
        {99999, Status::Kind::Other},                        // a code nobody knows
    };
    for (const Case& c : cases) {
        // The mapping is called directly with each number, so no network or device failure has to
        // be produced. Code 0 passed to failure() must come back as Ok.
        const Status got = platform::win32::failure(c.code);
        report(got.kind() == c.kind, ("kind of code " + std::to_string(c.code)).c_str(), __LINE__,
               std::string("got ") + kindName(got.kind()) + ", expected " + kindName(c.kind));
        CHECK_EQ(got.osCode(), int(c.code));  // reported unchanged
        // Compared in both directions for each row, so notFound() cannot drift from kind()
        // unnoticed.
        CHECK_EQ(got.notFound(), c.kind == Status::Kind::NotFound);
    }
}

// ---- Positioned I/O -----------------------------------------------------

void checkIo() {
    File f = OPENED(File::create(at("io.dbf"), Share::Exclusive));
    CHECK_EQ(f.path(), at("io.dbf"));
    CHECK(f.writeAt(0, "abcdef", 6).ok());
    CHECK(f.writeAt(10, "XY", 2).ok());  // past the end: the gap reads as zero bytes
    CHECK_EQ(f.size().valueOr(0), uint64_t(12));
    char buf[32] = {};
    // The file is 12 bytes long, so a read of 32 bytes at offset 4 returns 8: "ef", the four zero
    // bytes of the gap at 6 to 9, and "XY".
    CHECK_EQ(f.readAt(4, buf, sizeof buf).valueOr(0), size_t(8));  // stops at the end
    // The explicit length is needed because the literal contains zero bytes and would otherwise
    // end after "ef".
    CHECK_EQ(std::string(buf, 8), std::string("ef\0\0\0\0XY", 8));
    // Reading beyond the end is a success with no bytes. The fallback 9 keeps an error from
    // passing as that 0.
    CHECK_EQ(f.readAt(100, buf, 4).valueOr(9), size_t(0));
    CHECK(f.truncate(3).ok());
    CHECK_EQ(f.size().valueOr(0), uint64_t(3));
    CHECK(f.sync().ok());
    // 64-bit sizes and offsets (sparse where the file system allows it)
    const uint64_t big = (uint64_t(1) << 32) + 7;
    // big is 4294967303, whose low 32 bits are 7. If an offset or size lost its upper half, the
    // write would land at byte 7 and the size would come out as 8.
    CHECK(f.truncate(big + 1).ok());
    CHECK(f.writeAt(big, "Z", 1).ok());
    // Two bytes are left from big - 1 on: a zero from the extension and then the "Z".
    CHECK_EQ(f.readAt(big - 1, buf, 4).valueOr(0), size_t(2));
    CHECK_EQ(buf[1], 'Z');
    CHECK_EQ(f.size().valueOr(0), uint64_t(big + 1));
    const auto entry = platform::listFile(at("io.dbf"));
    // The file is still open here, and the listing must already show its current 64-bit size.
    CHECK(entry.ok() && entry->size == int64_t(big + 1));
    CHECK(f.truncate(0).ok());
    CHECK(f.close().ok());
    // 6 is ERROR_INVALID_HANDLE: a closed File answers with an error like that of a bad handle.
    CHECK_EQ(f.readAt(0, buf, 1).osCode(), 6);

    File ro = OPENED(File::open(at("io.dbf"), Share::Shared, true));  // a read-only open refuses writes
    CHECK_EQ(ro.writeAt(0, "x", 1).osCode(), 5);

    File moved = std::move(ro);  // moving hands over the open file
    CHECK(moved.isOpen());
    // The source has to report itself closed after the move, so that a single object owns the
    // handle and closes it.
    CHECK(!ro.isOpen());
}

// ---- Byte-range locks ---------------------------------------------------

struct Pair {
    // Two separate opens of one file stand for two users. The lock checks treat a lock as
    // belonging to an open, not to the process, so a and b can conflict within this one program.
    File a, b;
    Pair(const std::string& name) {
        // Writing comes before the opens, because a whole write is refused while somebody holds
        // the file.
        put(name, "data");
        a = OPENED(File::open(at(name), Share::Shared, false));
        b = OPENED(File::open(at(name), Share::Shared, false));
    }
};

void checkLocks() {
    // Offset 0x7FFFFFF9 lies far past the four bytes that put() writes. A lock covers offsets,
    // whether or not the file has data there.
    const uint64_t rec = 0x7FFFFFFE - 5;
    {  // exclusive against everything, shared against exclusive only
        struct Case {
            LockKind first, second;
            bool granted;
        };
        const Case cases[] = {
            {LockKind::Exclusive, LockKind::Exclusive, false},
            {LockKind::Exclusive, LockKind::Shared, false},
            {LockKind::Shared, LockKind::Exclusive, false},
            {LockKind::Shared, LockKind::Shared, true},
        };
        for (const Case& c : cases) {
            // A new pair for each row, so no lock from the row before is left. The old pair is
            // closed by then and its file can be rewritten.
            Pair p("kinds.dbf");
            CHECK(p.a.lock(rec, 1, c.first, false).ok());
            const Status got = p.b.lock(rec, 1, c.second, false);
            report(got.ok() == c.granted, "second lock", __LINE__, got.ok() ? "granted" : "refused");
            // 33 is the code for a locked range, distinct from the 32 of a refused open.
            if (!c.granted) CHECK(got.lockConflict() && got.osCode() == 33);
        }
    }
    {  // other bytes are free; an unlock frees; a closed handle's locks are gone
        Pair p("locks.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false).ok());
        CHECK(p.b.lock(rec - 1, 1, LockKind::Exclusive, false).ok());
        CHECK(p.a.unlock(rec, 1).ok());
        CHECK(p.b.lock(rec, 1, LockKind::Exclusive, false).ok());
        // The roles have changed: b holds the byte now, and a is the one refused.
        CHECK(!p.a.lock(rec, 1, LockKind::Exclusive, false).ok());
        // b closes without unlocking first, so the grant to a on the next line shows that the
        // close released the byte.
        CHECK(p.b.close().ok());
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false).ok());
    }
    {  // closing another open of the file leaves this open's locks alone
        Pair p("keep.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false).ok());
        File c = OPENED(File::open(at("keep.dbf"), Share::Shared, false));
        CHECK(c.close().ok());
        // b being refused is the evidence that a still holds its lock after c has come and gone.
        CHECK(!p.b.lock(rec, 1, LockKind::Exclusive, false).ok());
    }
    {  // 64-bit offsets: a lock 4 GiB further up is another byte
        Pair p("wide.dbf");
        const uint64_t high = (uint64_t(1) << 32) + 5;
        CHECK(p.a.lock(high, 1, LockKind::Exclusive, false).ok());
        // high is 4294967301, whose low 32 bits are 5. If the upper half of the offset were
        // dropped, this lock would collide with the one held by a.
        CHECK(p.b.lock(5, 1, LockKind::Exclusive, false).ok());
        CHECK(!p.b.lock(high, 1, LockKind::Exclusive, false).ok());
        CHECK_EQ(p.a.lock(0, 0, LockKind::Exclusive, false).osCode(), 87);  // empty range
    }
    {  // taking again what this open holds, and converting it
        Pair p("again.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false).ok());
        // LockFileEx refuses an exclusive lock that overlaps one taken through the same handle, so
        // the layer has to recognise its own range. It must not count the two calls either: the
        // single unlock that follows leaves the byte free for b.
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false).ok());
        CHECK(p.a.unlock(rec, 1).ok());  // one unlock releases it
        CHECK(p.b.lock(rec, 1, LockKind::Exclusive, false).ok());
        CHECK(p.b.unlock(rec, 1).ok());
        CHECK(p.a.unlock(rec, 1).ok());  // nothing held: still fine

        // shared, then exclusive while waiting: must not wait for itself
        CHECK(p.a.lock(0x7FFFFFFE, 1, LockKind::Shared, true).ok());
        // The shared lock held by this same open would block the exclusive one. If it were not
        // dealt with first, this waiting call would never return, and the program would hang here
        // instead of reporting a failure.
        CHECK(p.a.lock(0x7FFFFFFE, 1, LockKind::Exclusive, true).ok());
        // A shared request from b is refused, which shows that the lock of a really became
        // exclusive; the grant two lines further on shows the way back.
        CHECK(!p.b.lock(0x7FFFFFFE, 1, LockKind::Shared, false).ok());
        CHECK(p.a.lock(0x7FFFFFFE, 1, LockKind::Shared, true).ok());  // back to shared
        CHECK(p.b.lock(0x7FFFFFFE, 1, LockKind::Shared, false).ok());
        // both shared: a's conversion is refused and a keeps its shared lock
        CHECK_EQ(p.a.lock(0x7FFFFFFE, 1, LockKind::Exclusive, false).osCode(), 33);
        // With b out of the way, its exclusive request can be refused only because of the shared
        // lock that a kept through the failed conversion.
        CHECK(p.b.unlock(0x7FFFFFFE, 1).ok());
        CHECK(!p.b.lock(0x7FFFFFFE, 1, LockKind::Exclusive, false).ok());
    }
    {  // unlocking part of a range keeps the rest locked
        Pair p("part.dbf");
        CHECK(p.a.lock(100, 10, LockKind::Exclusive, false).ok());
        // Of the bytes 100 to 109, 100 to 104 are released. So 102 is free for b while 107 still
        // belongs to a.
        CHECK(p.a.unlock(100, 5).ok());
        CHECK(p.b.lock(102, 1, LockKind::Exclusive, false).ok());
        CHECK(!p.b.lock(107, 1, LockKind::Exclusive, false).ok());
        // The range to unlock may be larger than what is held: 0 to 999 also covers the remaining
        // 105 to 109.
        CHECK(p.a.unlock(0, 1000).ok());
        CHECK(p.b.lock(107, 1, LockKind::Exclusive, false).ok());
    }
    {  // a waiting lock waits until the holder lets go (holder: another thread)
        Pair p("wait.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false).ok());
        std::atomic<bool> released{false};
        std::thread holder([&] {
            Sleep(300);
            // Set before the unlock. In the other order b could be granted the lock and read the
            // flag while it was still false. A lock granted too early, during the 300 ms sleep,
            // also finds it false.
            released = true;
            (void)p.a.unlock(rec, 1);  // checked by the waiting lock below
        });
        CHECK(p.b.lock(rec, 1, LockKind::Exclusive, true).ok());
        CHECK(released.load());
        // The thread uses p and released by reference, so it has to end before this block does.
        holder.join();
    }
    {  // ... and another process
        put("proc.dbf", "data");
        HANDLE child = startSelf("hold-lock " + at("proc.dbf") + " " + std::to_string(rec) + " 700");
        CHECK(child != nullptr);
        CHECK(waitForFile(at("proc.dbf.ready")));
        File f = OPENED(File::open(at("proc.dbf"), Share::Shared, false));
        // The child holds the byte for 700 ms after writing ".ready"; this refusal has to fall
        // within that time, before the waiting lock on the next line.
        CHECK_EQ(f.lock(rec, 1, LockKind::Exclusive, false).osCode(), 33);
        CHECK(f.lock(rec, 1, LockKind::Exclusive, true).ok());
        // The child writes ".releasing" just before it unlocks. Finding the file once the lock is
        // granted shows that the wait lasted until the release.
        CHECK(platform::fileExists(at("proc.dbf.releasing")).valueOr(false));
        finish(child);
    }
    {  // a patient lock says once that it waits, and is granted when the holder lets go
        // A file name of its own, because the ".ready" and ".releasing" files of the block above
        // are still there and would satisfy these checks too early.
        put("patient.dbf", "data");
        HANDLE child = startSelf("hold-lock " + at("patient.dbf") + " " + std::to_string(rec) + " 700");
        CHECK(child != nullptr);
        CHECK(waitForFile(at("patient.dbf.ready")));
        File f = OPENED(File::open(at("patient.dbf"), Share::Shared, false));
        int said = 0;
        CHECK(f.lockPatiently(rec, 1, LockKind::Exclusive, std::chrono::milliseconds(100), [&] { ++said; }).ok());
        // The holder keeps the lock for 700 ms against the 100 ms passed in, so a callback
        // repeated at that interval would have been counted several times.
        CHECK_EQ(said, 1);
        CHECK(platform::fileExists(at("patient.dbf.releasing")).valueOr(false));
        finish(child);
        CHECK(f.unlock(rec, 1).ok());
        CHECK(f.lockPatiently(rec, 1, LockKind::Exclusive, std::chrono::milliseconds(100), [&] { ++said; }).ok());
        CHECK_EQ(said, 1);  // free: nothing said
    }
}

// ---- Directory entries --------------------------------------------------

void setLocalWriteTime(const std::string& path, WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{};
    st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
    FILETIME local, utc;
    SystemTimeToFileTime(&st, &local);
    // File times are stored in UTC, so the wanted local time is converted before it is set. A
    // listing that shows the original digits has therefore converted back to local time.
    LocalFileTimeToFileTime(&local, &utc);
    // Setting times needs FILE_WRITE_ATTRIBUTES and no access to the data. The two null arguments
    // of SetFileTime leave the creation and access times as they are.
    HANDLE h2 = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    CHECK(h2 != INVALID_HANDLE_VALUE);
    CHECK(SetFileTime(h2, nullptr, nullptr, &utc));
    CloseHandle(h2);
}

void checkDirectoryEntries() {
    put("SE_PROD.DBF", std::string(1234, 'x'));
    // Must follow put(), since writing the file sets its time to now.
    setLocalWriteTime(at("SE_PROD.DBF"), 2024, 3, 5, 9, 5, 3);
    const auto entry = platform::listFile(at("se_prod.dbf"));
    CHECK(entry.ok());
    if (entry.ok()) {
        CHECK_EQ(entry->name, "SE_PROD.DBF");  // the name as stored on disk
        CHECK_EQ(entry->size, int64_t(1234));
        CHECK_EQ(entry->year, 2024);
        CHECK_EQ(entry->month, 3);
        CHECK_EQ(entry->day, 5);
        CHECK_EQ(entry->hour, 9);
        CHECK_EQ(entry->minute, 5);
        CHECK_EQ(entry->second, 3);
        // A newly written file carries the archive flag, so "A" is expected without setting it.
        // With the read-only flag added further down, the text is "RA", in that order.
        CHECK_EQ(entry->attributes, "A");
    }
    std::string slashed = at("se_prod.dbf");  // "/" separates too
    for (char& c : slashed)
        if (c == '\\') c = '/';
    CHECK(platform::listFile(slashed).ok());
    CHECK(platform::fileExists(slashed).valueOr(false));

    // a file written now lists with today's local date and about the local time
    put("now.txt", "x");
    // Read right after the write, so the two times differ by little; two seconds are allowed
    // below.
    const platform::LocalTime now = platform::localNow();
    const auto fresh = platform::listFile(at("now.txt"));
    CHECK(fresh.ok());
    if (fresh.ok()) {
        // Compared as whole times, so that a write at 23:59:59 read at
        // 00:00:00 is a second apart, not a day.
        const auto seconds = [](int year, int month, int day, int hour, int minute, int second) {
            SYSTEMTIME t{};
            t.wYear = WORD(year);
            t.wMonth = WORD(month);
            t.wDay = WORD(day);
            t.wHour = WORD(hour);
            t.wMinute = WORD(minute);
            t.wSecond = WORD(second);
            FILETIME f{};
            if (!SystemTimeToFileTime(&t, &f)) return int64_t{-1};
            // FILETIME counts steps of 100 ns, so dividing by 10000000 gives whole seconds. A date
            // that cannot be converted gives -1.
            return int64_t((uint64_t(f.dwHighDateTime) << 32 | f.dwLowDateTime) / 10000000);
        };
        const int64_t listed =
            seconds(fresh->year, fresh->month, fresh->day, fresh->hour, fresh->minute, fresh->second);
        const int64_t clock = seconds(now.year, now.month, now.day, now.hour, now.minute, now.second);
        // The tests for >= 0 matter: two invalid dates would both be -1 and look equal.
        report(listed >= 0 && clock >= 0 && std::llabs(listed - clock) <= 2, "write time near the local clock",
               __LINE__, std::to_string(listed) + " vs " + std::to_string(clock));
    }
    CHECK(now.millisecond >= 0 && now.millisecond <= 999);

    put("ro.txt", "x");
    SetFileAttributesW(wide(at("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
    const auto ro = platform::listFile(at("ro.txt"));
    CHECK(ro.ok() && ro->attributes == "RA");
    SetFileAttributesW(wide(at("ro.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);

    // what is never listed nor counted as existing
    CreateDirectoryW(wide(at("sub.dbf")).c_str(), nullptr);
    put("hidden.dbf", "x");
    SetFileAttributesW(wide(at("hidden.dbf")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    put("system.dbf", "x");
    SetFileAttributesW(wide(at("system.dbf")).c_str(), FILE_ATTRIBUTE_SYSTEM);
    // The wildcard names would match SE_PROD.DBF, which exists, if they reached a directory search
    // unchecked. They have to be taken as names of no file.
    for (const char* name : {"sub.dbf", "hidden.dbf", "system.dbf", "missing.dbf", "SE_*.DBF", "se_pro?.dbf",
                             "nodir\\x.dbf"}) {
        report(platform::listFile(at(name)).notFound(), (std::string("not listed: ") + name).c_str(), __LINE__);
        // valueOr(true) makes an error count as a failure here; the answer must be a definite no.
        report(!platform::fileExists(at(name)).valueOr(true), (std::string("not existing: ") + name).c_str(), __LINE__);
    }
    CHECK(platform::fileExists(at("Se_Prod.Dbf")).valueOr(false));
    SetFileAttributesW(wide(at("hidden.dbf")).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(wide(at("system.dbf")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- Whole files ----------------------------------------------------------

void checkWholeFiles() {
    // Twenty bytes with CR LF, a lone LF, 0x1A and a zero. Text mode would change line ends or
    // stop at 0x1A, so getting them back equal shows that the contents pass through as raw bytes.
    const std::string bytes("line 1\r\nline 2\n\x1A\0end", 20);
    CHECK(platform::writeWholeFile(at("whole.sync"), bytes).ok());
    CHECK_EQ(text(platform::readWholeFile(at("whole.sync"))), bytes);
    // Two bytes over twenty: without truncation the old tail would follow "ab" in the next read.
    CHECK(platform::writeWholeFile(at("whole.sync"), "ab").ok());  // truncates
    CHECK_EQ(text(platform::readWholeFile(at("WHOLE.SYNC"))), "ab");
    CHECK(platform::writeWholeFile(at("empty.sync"), "").ok());
    CHECK(platform::fileExists(at("empty.sync")).valueOr(false));
    CHECK(platform::readWholeFile(at("missing.sync")).notFound());
    CHECK_EQ(platform::writeWholeFile(at("nodir\\x.sync"), "x").osCode(), 3);
    CHECK_EQ(platform::readWholeFile(at("adir")).osCode(), 5);

    CHECK(platform::appendToFile(at("app.log"), "one\r\n").ok());  // created when missing
    CHECK(platform::appendToFile(at("app.log"), "two\r\n").ok());
    CHECK_EQ(text(platform::readWholeFile(at("app.log"))), "one\r\ntwo\r\n");
    CHECK(!platform::appendToFile(at("nodir\\app.log"), "x").ok());

    {  // held shared elsewhere: reads and appends work, a whole write does not
        File f = OPENED(File::open(at("app.log"), Share::Shared, false));
        CHECK(platform::appendToFile(at("app.log"), "3").ok());
        CHECK_EQ(text(platform::readWholeFile(at("app.log"))), "one\r\ntwo\r\n3");
        CHECK(!platform::writeWholeFile(at("app.log"), "lost").ok());
        // "one\r\n", "two\r\n" and "3" make 5 + 5 + 1 = 11 bytes. The refused write must not have
        // emptied the file before failing.
        CHECK_EQ(f.size().valueOr(0), uint64_t(11));
    }
    {  // held exclusively: nothing gets in
        File f = OPENED(File::open(at("app.log"), Share::Exclusive, false));
        CHECK(platform::readWholeFile(at("app.log")).status().sharingConflict());
        CHECK(!platform::appendToFile(at("app.log"), "x").ok());
        CHECK(!platform::writeWholeFile(at("app.log"), "x").ok());
        CHECK_EQ(platform::removeFile(at("app.log")).osCode(), 32);
    }
    {  // a shared open blocks deletion as well
        File f = OPENED(File::open(at("app.log"), Share::Shared, false));
        // This open is shared, yet deletion meets the same code 32 as under the exclusive one. It
        // works after the block, once f is closed.
        CHECK_EQ(platform::removeFile(at("app.log")).osCode(), 32);
    }
    CHECK(platform::removeFile(at("app.log")).ok());
    CHECK(!platform::fileExists(at("app.log")).valueOr(true));
    CHECK_EQ(platform::removeFile(at("app.log")).osCode(), 2);
    CHECK_EQ(platform::removeFile(at("nodir\\app.log")).osCode(), 3);
    CHECK(!platform::removeFile(at("adir")).ok());  // a directory is not a file
    // On Windows a name comes back unchanged, with its mixed separators and letter case.
    CHECK_EQ(text(platform::nativePath("c:\\Marzel/Loja01\\SE_PROD")), "c:\\Marzel/Loja01\\SE_PROD");
}

// ---- Process --------------------------------------------------------------

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// Changes the working directory of the whole process, so main runs it after the other checks and
// before the cleanup.
void checkProcess(const std::string& scratch) {
    const std::string exe = platform::executablePath();
    const std::string tail = "platform_win_check.exe";
    // Compared without regard to letter case, since Windows may report the path in another case.
    // The program has to be built under exactly this name.
    CHECK(exe.size() > tail.size() && lower(exe.substr(exe.size() - tail.size())) == tail);
    CHECK(exe.size() > 3 && exe[1] == ':' && exe[2] == '\\');  // a full path

    CHECK(SetCurrentDirectoryW(wide(scratch).c_str()));
    const std::string cwd = text(platform::workingDirectory());
    // The working directory comes back without a trailing separator, while scratch ends with one,
    // hence the added "\".
    CHECK_EQ(lower(cwd + "\\"), lower(scratch));
    // relative names resolve against it
    CHECK(platform::writeWholeFile("rel.txt", "r").ok());
    CHECK_EQ(text(platform::readWholeFile(scratch + "rel.txt")), "r");
    // Also a step the cleanup needs: Windows does not remove a directory that is the current one
    // of a running process.
    CHECK(SetCurrentDirectoryW(L"C:\\"));
    CHECK_EQ(text(platform::workingDirectory()), "C:\\");  // a drive root keeps its separator
}

// ---- Helper modes -----------------------------------------------------------

int holdExclusive(const std::string& path, int ms) {
    // f stays open until the function returns, so the file is held through the sleep. The ".ready"
    // file must not appear before this open has succeeded, as the parent starts its checks on
    // seeing it.
    const Result<File> f = File::open(path, Share::Exclusive, false);
    if (!f.ok()) return 2;
    if (!platform::writeWholeFile(path + ".ready", "").ok()) return 4;
    Sleep(DWORD(ms));
    return 0;
}

int holdLock(const std::string& path, uint64_t offset, int ms) {
    Result<File> f = File::open(path, Share::Shared, false);
    if (!f.ok()) return 2;
    // Does not wait: if the byte is already taken, the helper ends with 3 and never reports ready.
    // The other exit codes likewise tell which step failed.
    if (!f->lock(offset, 1, LockKind::Exclusive, false).ok()) return 3;
    if (!platform::writeWholeFile(path + ".ready", "").ok()) return 4;
    Sleep(DWORD(ms));
    // This file has to be written before the unlock. The parent looks for it as soon as its own
    // lock is granted, and in the other order it could look too soon.
    if (!platform::writeWholeFile(path + ".releasing", "").ok()) return 4;
    if (!f->unlock(offset, 1).ok()) return 5;
    return 0;
}

// Granted and refused both end with 0, so the caller has to read the printed word; 2 means the
// file could not be opened. A granted lock lasts only until the function returns.
int tryLock(const std::string& path, uint64_t offset) {
    Result<File> f = File::open(path, Share::Shared, false);
    if (!f.ok()) {
        std::printf("open failed %d\n", f.osCode());
        return 2;
    }
    const Status locked = f->lock(offset, 1, LockKind::Exclusive, false);
    if (locked.ok())
        std::printf("locked\n");
    else
        std::printf("refused %d\n", locked.osCode());
    return 0;
}

std::string makeScratchDir() {
    wchar_t temp[MAX_PATH];
    // The count leaves out the terminating zero, so the loop below copies just the path. Each
    // character is narrowed to one byte, which fits ASCII paths.
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    std::string base;
    for (DWORD i = 0; i < n; ++i) base += char(temp[i]);
    if (base.empty() || base.back() != '\\') base += '\\';
    // The process id keeps runs at the same time apart. The closing "\" is what at() and the
    // cleanup pattern build on.
    const std::string scratch = base + "zova_win_check_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryW(wide(scratch).c_str(), nullptr);
    return scratch;
}

// Goes one level deep, which is enough because the directories made by the checks stay empty;
// RemoveDirectoryW refuses one with contents.
void removeScratchDir(const std::string& scratch) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = wide(scratch) + L"*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = wide(scratch) + name;
            // A read-only file cannot be deleted, so the flags are cleared first. The directory
            // test below reads the attributes found by the search, which this call does not
            // change.
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(full.c_str());
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(search, &found));
        // The search handle keeps the directory in use, so it is closed before the directory
        // itself is removed.
        FindClose(search);
    }
    RemoveDirectoryW(wide(scratch).c_str());
}

}  // namespace

// A missing standard handle gets the null device; durable renames replace
// the target; only the temporaries of the named file are removed.
void checkRunSafety() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // Imitates a program started without a stdout. The real handle is kept in out and put back
    // below, so that the later summary still reaches its reader.
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    platform::guardStandardStreams();
    const HANDLE null = GetStdHandle(STD_OUTPUT_HANDLE);
    CHECK(null != nullptr && null != INVALID_HANDLE_VALUE);
    platform::writeStdout("nobody reads this");
    // Closes the handle that the guard put in place, as the next line drops the last reference to
    // it.
    if (null != nullptr && null != INVALID_HANDLE_VALUE) CloseHandle(null);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    CHECK(GetStdHandle(STD_OUTPUT_HANDLE) == out);  // a handle that is there is left alone
    platform::guardStandardStreams();
    CHECK(GetStdHandle(STD_OUTPUT_HANDLE) == out);

    put("durable.cdx.~new", "whole new index");
    put("durable.cdx", "old index");
    // The target already exists with other contents, so this also shows that replacing is the
    // default.
    CHECK(platform::renameFileDurably(at("durable.cdx.~new"), at("durable.cdx")).ok());
    CHECK_EQ(text(platform::readWholeFile(at("durable.cdx"))), std::string("whole new index"));
    CHECK(!platform::fileExists(at("durable.cdx.~new")).valueOr(true));
    CHECK_EQ(platform::renameFileDurably(at("missing"), at("durable.cdx")).osCode(), 2);
    // A rename that must not replace leaves the target as it is.
    put("durable.cdx.~new", "newer");
    const Status kept =
        platform::renameFileDurably(at("durable.cdx.~new"), at("durable.cdx"), platform::Replace::Never);
    CHECK(kept.alreadyExists());
    // Still the text from the first rename: neither the rename with a missing source nor the one
    // told not to replace has touched the target.
    CHECK_EQ(text(platform::readWholeFile(at("durable.cdx"))), std::string("whole new index"));

    // Two of the five names are "sig.sync" followed by ".~" and a suffix. "sig.syncx.~1" shares
    // the beginning but belongs to another file, and "sig.sync" itself has to stay.
    for (const char* name : {"sig.sync.~12", "sig.sync.~new", "sig.sync", "sig.syncx.~1", "other.sync.~1"}) put(name, "x");
    const std::vector<std::string> removed = platform::removeTemporariesOf(at("sig.sync")).valueOr({});
    CHECK_EQ(removed.size(), size_t(2));
    CHECK(!platform::fileExists(at("sig.sync.~12")).valueOr(true) &&
          !platform::fileExists(at("sig.sync.~new")).valueOr(true));
    CHECK(platform::fileExists(at("sig.sync")).valueOr(false) && platform::fileExists(at("sig.syncx.~1")).valueOr(false) &&
          platform::fileExists(at("other.sync.~1")).valueOr(false));
}

// The helper modes return before the scratch directory is made, so a child started by a check
// neither creates nor removes one.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "console") {
        // Fifteen bytes with line ends, 0x1A and a zero; the explicit length keeps the part after
        // the zero.
        platform::writeStdout(std::string("\r\nout\nline\x1A\0end", 15));
        platform::writeStderr("\r\nerr\n");
        return 0;
    }
    // Base 0 accepts decimal as well as 0x offsets.
    if (mode == "trylock" && argc == 4) return tryLock(argv[2], std::strtoull(argv[3], nullptr, 0));
    if (mode == "hold-exclusive" && argc == 4) return holdExclusive(argv[2], std::atoi(argv[3]));
    if (mode == "hold-lock" && argc == 5)
        return holdLock(argv[2], std::strtoull(argv[3], nullptr, 0), std::atoi(argv[4]));
    // A known mode with the wrong number of arguments falls through to here too.
    if (!mode.empty()) {
        std::fprintf(stderr, "usage: platform_win_check [console | trylock PATH OFFSET]\n");
        return 64;
    }

    platform::setProgramName(argc > 0 ? argv[0] : "");
    dir = makeScratchDir();
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.Bias == 0)
        std::printf("note: the local time zone is UTC, so local-time checks cannot tell local from UTC\n");

    // The order counts in two places: checkOpenFailures makes the directory that checkWholeFiles
    // uses, and checkProcess comes last because it moves the working directory.
    checkErrorMapping();
    checkSharingModes();
    checkOpenFailures();
    checkIo();
    checkLocks();
    checkDirectoryEntries();
    checkWholeFiles();
    checkRunSafety();
    checkProcess(dir);

    removeScratchDir(dir);
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
