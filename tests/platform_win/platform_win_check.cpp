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

namespace {

using platform::File;
using platform::LockKind;
using platform::OpenStatus;
using platform::Share;

int passed = 0, failed = 0;

void report(bool ok, const char* what, int line, const std::string& detail = {}) {
    if (ok) {
        ++passed;
        return;
    }
    ++failed;
    std::printf("FAILED line %d: %s%s%s\n", line, what, detail.empty() ? "" : "  -- ", detail.c_str());
    std::fflush(stdout);
}

#define CHECK(cond) report((cond), #cond, __LINE__)
#define CHECK_EQ(a, b) \
    report((a) == (b), #a " == " #b, __LINE__, "got " + show(a) + ", expected " + show(b))

std::string show(const std::string& s) { return '"' + s + '"'; }
std::string show(const char* s) { return show(std::string(s)); }
template <typename T>
std::string show(T v) {
    if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<int>(v));
    else
        return std::to_string(v);
}

const char* statusName(OpenStatus s) {
    switch (s) {
        case OpenStatus::Ok: return "Ok";
        case OpenStatus::SharingConflict: return "SharingConflict";
        case OpenStatus::AccessDenied: return "AccessDenied";
        case OpenStatus::Failed: return "Failed";
    }
    return "?";
}

std::string dir;  // the scratch directory, ending with "\"

std::string at(const std::string& name) { return dir + name; }

void put(const std::string& name, const std::string& bytes) { CHECK(platform::writeWholeFile(at(name), bytes)); }

std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII names only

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
    std::wstring command = L"\"" + std::wstring(self) + L"\" " + wide(args);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return nullptr;
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

void finish(HANDLE process) {
    if (process == nullptr) return;
    WaitForSingleObject(process, 20000);
    CloseHandle(process);
}

// ---- Sharing modes ------------------------------------------------------

void checkSharingModes() {
    put("share.dbf", "0123456789");
    struct Case {
        Share first;
        bool firstReadOnly;
        Share second;
        OpenStatus expected;
    };
    const Case cases[] = {
        {Share::Shared, false, Share::Shared, OpenStatus::Ok},
        {Share::Shared, true, Share::Shared, OpenStatus::Ok},
        {Share::Shared, false, Share::Exclusive, OpenStatus::SharingConflict},
        {Share::Shared, true, Share::Exclusive, OpenStatus::SharingConflict},
        {Share::Exclusive, false, Share::Shared, OpenStatus::SharingConflict},
        {Share::Exclusive, false, Share::Exclusive, OpenStatus::SharingConflict},
        {Share::Exclusive, true, Share::Shared, OpenStatus::SharingConflict},
    };
    for (const Case& c : cases) {
        File first, second;
        int os = -1;
        CHECK(File::open(at("share.dbf"), c.first, c.firstReadOnly, first, os) == OpenStatus::Ok);
        os = -1;
        const OpenStatus got = File::open(at("share.dbf"), c.second, false, second, os);
        report(got == c.expected, "second open", __LINE__,
               std::string("got ") + statusName(got) + ", expected " + statusName(c.expected));
        CHECK_EQ(os, c.expected == OpenStatus::Ok ? 0 : 32);
        CHECK_EQ(second.isOpen(), c.expected == OpenStatus::Ok);
    }
    {  // once the holder is gone the file opens exclusively
        File a;
        int os = 0;
        CHECK(File::open(at("share.dbf"), Share::Exclusive, false, a, os) == OpenStatus::Ok);
        a.close();
        CHECK(File::open(at("share.dbf"), Share::Exclusive, false, a, os) == OpenStatus::Ok);
    }
    {  // creating over a file held exclusively changes nothing
        File holder, creator;
        int os = 0;
        CHECK(File::open(at("share.dbf"), Share::Exclusive, false, holder, os) == OpenStatus::Ok);
        CHECK(File::create(at("share.dbf"), Share::Shared, creator, os) == OpenStatus::SharingConflict);
        CHECK_EQ(os, 32);
        CHECK_EQ(holder.size(), int64_t(10));
    }
    {  // another process holding the file exclusively
        HANDLE child = startSelf("hold-exclusive " + at("share.dbf") + " 1500");
        CHECK(child != nullptr);
        CHECK(waitForFile(at("share.dbf.ready")));
        File f;
        int os = 0;
        CHECK(File::open(at("share.dbf"), Share::Shared, true, f, os) == OpenStatus::SharingConflict);
        CHECK_EQ(os, 32);
        CHECK_EQ(platform::readWholeFile(at("share.dbf")), std::string());
        CHECK(!platform::appendToFile(at("share.dbf"), "x"));
        finish(child);
        CHECK(File::open(at("share.dbf"), Share::Exclusive, false, f, os) == OpenStatus::Ok);
    }
}

void checkOpenFailures() {
    CreateDirectoryW(wide(at("adir")).c_str(), nullptr);
    put("ro.dbf", "x");
    SetFileAttributesW(wide(at("ro.dbf")).c_str(), FILE_ATTRIBUTE_READONLY);
    struct Case {
        std::string path;
        bool create;
        OpenStatus expected;
        int code;
    };
    const Case cases[] = {
        {at("missing.dbf"), false, OpenStatus::Failed, 2},
        {at("nodir\\x.dbf"), false, OpenStatus::Failed, 3},
        {at("nodir\\x.dbf"), true, OpenStatus::Failed, 3},
        {at("adir"), false, OpenStatus::AccessDenied, 5},
        {"NUL", false, OpenStatus::AccessDenied, 5},
        {at("ro.dbf"), false, OpenStatus::AccessDenied, 5},
        {at("ro.dbf"), true, OpenStatus::AccessDenied, 5},
        {at(std::string("bad\0name", 8)), false, OpenStatus::Failed, 123},
    };
    // Wine run by root lets anyone write a read-only file (it keeps the flag
    // as Unix permissions, which do not bind root): those cases then say nothing.
    const HANDLE probe = CreateFileW(wide(at("ro.dbf")).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    const bool readOnlyEnforced = probe == INVALID_HANDLE_VALUE;
    if (!readOnlyEnforced) {
        CloseHandle(probe);
        std::printf("note: read-only files are writable here (Wine as root?): read-only open cases skipped\n");
    }
    for (const Case& c : cases) {
        if (!readOnlyEnforced && c.path == at("ro.dbf")) continue;
        File f;
        int os = 0;
        const OpenStatus got = c.create ? File::create(c.path, Share::Shared, f, os)
                                        : File::open(c.path, Share::Shared, false, f, os);
        report(got == c.expected && os == c.code, ("open " + c.path).c_str(), __LINE__,
               std::string("got ") + statusName(got) + " " + std::to_string(os));
        CHECK(!f.isOpen());
    }
    File f;
    int os = 0;  // read-only open of a read-only file is fine
    CHECK(File::open(at("ro.dbf"), Share::Shared, true, f, os) == OpenStatus::Ok);
    f.close();
    SetFileAttributesW(wide(at("ro.dbf")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- Positioned I/O -----------------------------------------------------

void checkIo() {
    File f;
    int os = 0;
    CHECK(File::create(at("io.dbf"), Share::Exclusive, f, os) == OpenStatus::Ok);
    CHECK_EQ(f.path(), at("io.dbf"));
    CHECK_EQ(f.writeAt(0, "abcdef", 6), int64_t(6));
    CHECK_EQ(f.writeAt(10, "XY", 2), int64_t(2));  // past the end: the gap reads as zero bytes
    CHECK_EQ(f.size(), int64_t(12));
    char buf[32] = {};
    CHECK_EQ(f.readAt(4, buf, sizeof buf), int64_t(8));  // stops at the end
    CHECK_EQ(std::string(buf, 8), std::string("ef\0\0\0\0XY", 8));
    CHECK_EQ(f.readAt(100, buf, 4), int64_t(0));
    CHECK(f.truncate(3));
    CHECK_EQ(f.size(), int64_t(3));
    CHECK(f.sync());
    // 64-bit sizes and offsets (sparse where the file system allows it)
    const uint64_t big = (uint64_t(1) << 32) + 7;
    CHECK(f.truncate(big + 1));
    CHECK_EQ(f.writeAt(big, "Z", 1), int64_t(1));
    CHECK_EQ(f.readAt(big - 1, buf, 4), int64_t(2));
    CHECK_EQ(buf[1], 'Z');
    CHECK_EQ(f.size(), int64_t(big + 1));
    const auto entry = platform::listFile(at("io.dbf"));
    CHECK(entry && entry->size == int64_t(big + 1));
    CHECK(f.truncate(0));
    f.close();
    CHECK_EQ(f.readAt(0, buf, 1), int64_t(-1));
    CHECK_EQ(f.osError(), 6);

    File ro;  // a read-only open refuses writes with "access denied"
    CHECK(File::open(at("io.dbf"), Share::Shared, true, ro, os) == OpenStatus::Ok);
    CHECK_EQ(ro.writeAt(0, "x", 1), int64_t(-1));
    CHECK_EQ(ro.osError(), 5);

    File moved = std::move(ro);  // moving hands over the open file
    CHECK(moved.isOpen());
    CHECK(!ro.isOpen());
}

// ---- Byte-range locks ---------------------------------------------------

struct Pair {
    File a, b;
    Pair(const std::string& name) {
        put(name, "data");
        int os = 0;
        CHECK(File::open(at(name), Share::Shared, false, a, os) == OpenStatus::Ok);
        CHECK(File::open(at(name), Share::Shared, false, b, os) == OpenStatus::Ok);
    }
};

void checkLocks() {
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
            Pair p("kinds.dbf");
            CHECK(p.a.lock(rec, 1, c.first, false));
            const bool got = p.b.lock(rec, 1, c.second, false);
            report(got == c.granted, "second lock", __LINE__, got ? "granted" : "refused");
            if (!c.granted) CHECK_EQ(p.b.osError(), 33);
        }
    }
    {  // other bytes are free; an unlock frees; a closed handle's locks are gone
        Pair p("locks.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false));
        CHECK(p.b.lock(rec - 1, 1, LockKind::Exclusive, false));
        CHECK(p.a.unlock(rec, 1));
        CHECK(p.b.lock(rec, 1, LockKind::Exclusive, false));
        CHECK(!p.a.lock(rec, 1, LockKind::Exclusive, false));
        p.b.close();
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false));
    }
    {  // closing another open of the file leaves this open's locks alone
        Pair p("keep.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false));
        File c;
        int os = 0;
        CHECK(File::open(at("keep.dbf"), Share::Shared, false, c, os) == OpenStatus::Ok);
        c.close();
        CHECK(!p.b.lock(rec, 1, LockKind::Exclusive, false));
    }
    {  // 64-bit offsets: a lock 4 GiB further up is another byte
        Pair p("wide.dbf");
        const uint64_t high = (uint64_t(1) << 32) + 5;
        CHECK(p.a.lock(high, 1, LockKind::Exclusive, false));
        CHECK(p.b.lock(5, 1, LockKind::Exclusive, false));
        CHECK(!p.b.lock(high, 1, LockKind::Exclusive, false));
        CHECK(!p.a.lock(0, 0, LockKind::Exclusive, false));  // empty range
        CHECK_EQ(p.a.osError(), 87);
    }
    {  // taking again what this open holds, and converting it
        Pair p("again.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false));
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false));
        CHECK(p.a.unlock(rec, 1));  // one unlock releases it
        CHECK(p.b.lock(rec, 1, LockKind::Exclusive, false));
        CHECK(p.b.unlock(rec, 1));
        CHECK(p.a.unlock(rec, 1));  // nothing held: still fine

        // shared, then exclusive while waiting: must not wait for itself
        CHECK(p.a.lock(0x7FFFFFFE, 1, LockKind::Shared, true));
        CHECK(p.a.lock(0x7FFFFFFE, 1, LockKind::Exclusive, true));
        CHECK(!p.b.lock(0x7FFFFFFE, 1, LockKind::Shared, false));
        CHECK(p.a.lock(0x7FFFFFFE, 1, LockKind::Shared, true));  // back to shared
        CHECK(p.b.lock(0x7FFFFFFE, 1, LockKind::Shared, false));
        // both shared: a's conversion is refused and a keeps its shared lock
        CHECK(!p.a.lock(0x7FFFFFFE, 1, LockKind::Exclusive, false));
        CHECK_EQ(p.a.osError(), 33);
        CHECK(p.b.unlock(0x7FFFFFFE, 1));
        CHECK(!p.b.lock(0x7FFFFFFE, 1, LockKind::Exclusive, false));
    }
    {  // unlocking part of a range keeps the rest locked
        Pair p("part.dbf");
        CHECK(p.a.lock(100, 10, LockKind::Exclusive, false));
        CHECK(p.a.unlock(100, 5));
        CHECK(p.b.lock(102, 1, LockKind::Exclusive, false));
        CHECK(!p.b.lock(107, 1, LockKind::Exclusive, false));
        CHECK(p.a.unlock(0, 1000));
        CHECK(p.b.lock(107, 1, LockKind::Exclusive, false));
    }
    {  // a waiting lock waits until the holder lets go (holder: another thread)
        Pair p("wait.dbf");
        CHECK(p.a.lock(rec, 1, LockKind::Exclusive, false));
        std::atomic<bool> released{false};
        std::thread holder([&] {
            Sleep(300);
            released = true;
            (void)p.a.unlock(rec, 1);  // checked by the waiting lock below
        });
        CHECK(p.b.lock(rec, 1, LockKind::Exclusive, true));
        CHECK(released.load());
        holder.join();
    }
    {  // ... and another process
        put("proc.dbf", "data");
        HANDLE child = startSelf("hold-lock " + at("proc.dbf") + " " + std::to_string(rec) + " 700");
        CHECK(child != nullptr);
        CHECK(waitForFile(at("proc.dbf.ready")));
        File f;
        int os = 0;
        CHECK(File::open(at("proc.dbf"), Share::Shared, false, f, os) == OpenStatus::Ok);
        CHECK(!f.lock(rec, 1, LockKind::Exclusive, false));
        CHECK_EQ(f.osError(), 33);
        CHECK(f.lock(rec, 1, LockKind::Exclusive, true));
        CHECK(platform::fileExists(at("proc.dbf.releasing")));
        finish(child);
    }
}

// ---- Directory entries --------------------------------------------------

void setLocalWriteTime(const std::string& path, WORD y, WORD mo, WORD d, WORD h, WORD mi, WORD s) {
    SYSTEMTIME st{};
    st.wYear = y, st.wMonth = mo, st.wDay = d, st.wHour = h, st.wMinute = mi, st.wSecond = s;
    FILETIME local, utc;
    SystemTimeToFileTime(&st, &local);
    LocalFileTimeToFileTime(&local, &utc);
    HANDLE h2 = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    CHECK(h2 != INVALID_HANDLE_VALUE);
    CHECK(SetFileTime(h2, nullptr, nullptr, &utc));
    CloseHandle(h2);
}

void checkDirectoryEntries() {
    put("SE_PROD.DBF", std::string(1234, 'x'));
    setLocalWriteTime(at("SE_PROD.DBF"), 2024, 3, 5, 9, 5, 3);
    const auto entry = platform::listFile(at("se_prod.dbf"));
    CHECK(entry.has_value());
    if (entry) {
        CHECK_EQ(entry->name, "SE_PROD.DBF");  // the name as stored on disk
        CHECK_EQ(entry->size, int64_t(1234));
        CHECK_EQ(entry->year, 2024);
        CHECK_EQ(entry->month, 3);
        CHECK_EQ(entry->day, 5);
        CHECK_EQ(entry->hour, 9);
        CHECK_EQ(entry->minute, 5);
        CHECK_EQ(entry->second, 3);
        CHECK_EQ(entry->attributes, "A");
    }
    std::string slashed = at("se_prod.dbf");  // "/" separates too
    for (char& c : slashed)
        if (c == '\\') c = '/';
    CHECK(platform::listFile(slashed).has_value());
    CHECK(platform::fileExists(slashed));

    // a file written now lists with today's local date and about the local time
    put("now.txt", "x");
    const platform::LocalTime now = platform::localNow();
    const auto fresh = platform::listFile(at("now.txt"));
    CHECK(fresh.has_value());
    if (fresh) {
        CHECK(fresh->year == now.year && fresh->month == now.month && fresh->day == now.day);
        const int listed = fresh->hour * 3600 + fresh->minute * 60 + fresh->second;
        const int clock = now.hour * 3600 + now.minute * 60 + now.second;
        report(std::abs(listed - clock) <= 2, "write time near the local clock", __LINE__,
               std::to_string(listed) + " vs " + std::to_string(clock));
    }
    CHECK(now.millisecond >= 0 && now.millisecond <= 999);

    put("ro.txt", "x");
    SetFileAttributesW(wide(at("ro.txt")).c_str(), FILE_ATTRIBUTE_READONLY);
    const auto ro = platform::listFile(at("ro.txt"));
    CHECK(ro && ro->attributes == "RA");
    SetFileAttributesW(wide(at("ro.txt")).c_str(), FILE_ATTRIBUTE_NORMAL);

    // what is never listed nor counted as existing
    CreateDirectoryW(wide(at("sub.dbf")).c_str(), nullptr);
    put("hidden.dbf", "x");
    SetFileAttributesW(wide(at("hidden.dbf")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    put("system.dbf", "x");
    SetFileAttributesW(wide(at("system.dbf")).c_str(), FILE_ATTRIBUTE_SYSTEM);
    for (const char* name : {"sub.dbf", "hidden.dbf", "system.dbf", "missing.dbf", "SE_*.DBF", "se_pro?.dbf"}) {
        report(!platform::listFile(at(name)).has_value(), (std::string("not listed: ") + name).c_str(), __LINE__);
        report(!platform::fileExists(at(name)), (std::string("not existing: ") + name).c_str(), __LINE__);
    }
    CHECK(platform::fileExists(at("Se_Prod.Dbf")));
    SetFileAttributesW(wide(at("hidden.dbf")).c_str(), FILE_ATTRIBUTE_NORMAL);
    SetFileAttributesW(wide(at("system.dbf")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ---- Whole files ----------------------------------------------------------

void checkWholeFiles() {
    const std::string bytes("line 1\r\nline 2\n\x1A\0end", 20);
    CHECK(platform::writeWholeFile(at("whole.sync"), bytes));
    CHECK_EQ(platform::readWholeFile(at("whole.sync")), bytes);
    CHECK(platform::writeWholeFile(at("whole.sync"), "ab"));  // truncates
    CHECK_EQ(platform::readWholeFile(at("WHOLE.SYNC")), "ab");
    CHECK(platform::writeWholeFile(at("empty.sync"), ""));
    CHECK(platform::fileExists(at("empty.sync")));
    CHECK_EQ(platform::readWholeFile(at("missing.sync")), std::string());
    CHECK(!platform::writeWholeFile(at("nodir\\x.sync"), "x"));
    CHECK_EQ(platform::readWholeFile(at("adir")), std::string());

    CHECK(platform::appendToFile(at("app.log"), "one\r\n"));  // created when missing
    CHECK(platform::appendToFile(at("app.log"), "two\r\n"));
    CHECK_EQ(platform::readWholeFile(at("app.log")), "one\r\ntwo\r\n");
    CHECK(!platform::appendToFile(at("nodir\\app.log"), "x"));

    {  // held shared elsewhere: reads and appends work, a whole write does not
        File f;
        int os = 0;
        CHECK(File::open(at("app.log"), Share::Shared, false, f, os) == OpenStatus::Ok);
        CHECK(platform::appendToFile(at("app.log"), "3"));
        CHECK_EQ(platform::readWholeFile(at("app.log")), "one\r\ntwo\r\n3");
        CHECK(!platform::writeWholeFile(at("app.log"), "lost"));
        CHECK_EQ(f.size(), int64_t(11));
    }
    {  // held exclusively: nothing gets in
        File f;
        int os = 0;
        CHECK(File::open(at("app.log"), Share::Exclusive, false, f, os) == OpenStatus::Ok);
        CHECK_EQ(platform::readWholeFile(at("app.log")), std::string());
        CHECK(!platform::appendToFile(at("app.log"), "x"));
        CHECK(!platform::writeWholeFile(at("app.log"), "x"));
        int code = 0;
        CHECK(!platform::removeFile(at("app.log"), &code));
        CHECK_EQ(code, 32);
    }
    {  // a shared open blocks deletion as well
        File f;
        int os = 0;
        CHECK(File::open(at("app.log"), Share::Shared, false, f, os) == OpenStatus::Ok);
        int code = 0;
        CHECK(!platform::removeFile(at("app.log"), &code));
        CHECK_EQ(code, 32);
    }
    int code = -1;
    CHECK(platform::removeFile(at("app.log"), &code));
    CHECK_EQ(code, 0);
    CHECK(!platform::fileExists(at("app.log")));
    CHECK(!platform::removeFile(at("app.log"), &code));
    CHECK_EQ(code, 2);
    CHECK(!platform::removeFile(at("nodir\\app.log"), &code));
    CHECK_EQ(code, 3);
    CHECK(!platform::removeFile(at("adir"), &code));  // a directory is not a file
    CHECK(code != 0);
    CHECK_EQ(platform::nativePath("c:\\Marzel/Loja01\\SE_PROD"), "c:\\Marzel/Loja01\\SE_PROD");
}

// ---- Process --------------------------------------------------------------

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

void checkProcess(const std::string& scratch) {
    const std::string exe = platform::executablePath();
    const std::string tail = "platform_win_check.exe";
    CHECK(exe.size() > tail.size() && lower(exe.substr(exe.size() - tail.size())) == tail);
    CHECK(exe.size() > 3 && exe[1] == ':' && exe[2] == '\\');  // a full path

    CHECK(SetCurrentDirectoryW(wide(scratch).c_str()));
    const std::string cwd = platform::workingDirectory();
    CHECK_EQ(lower(cwd + "\\"), lower(scratch));
    // relative names resolve against it
    CHECK(platform::writeWholeFile("rel.txt", "r"));
    CHECK_EQ(platform::readWholeFile(scratch + "rel.txt"), "r");
    CHECK(SetCurrentDirectoryW(L"C:\\"));
    CHECK_EQ(platform::workingDirectory(), "C:\\");  // a drive root keeps its separator
}

// ---- Helper modes -----------------------------------------------------------

int holdExclusive(const std::string& path, int ms) {
    File f;
    int os = 0;
    if (File::open(path, Share::Exclusive, false, f, os) != OpenStatus::Ok) return 2;
    if (!platform::writeWholeFile(path + ".ready", "")) return 4;
    Sleep(DWORD(ms));
    return 0;
}

int holdLock(const std::string& path, uint64_t offset, int ms) {
    File f;
    int os = 0;
    if (File::open(path, Share::Shared, false, f, os) != OpenStatus::Ok) return 2;
    if (!f.lock(offset, 1, LockKind::Exclusive, false)) return 3;
    if (!platform::writeWholeFile(path + ".ready", "")) return 4;
    Sleep(DWORD(ms));
    if (!platform::writeWholeFile(path + ".releasing", "")) return 4;
    if (!f.unlock(offset, 1)) return 5;
    return 0;
}

int tryLock(const std::string& path, uint64_t offset) {
    File f;
    int os = 0;
    if (File::open(path, Share::Shared, false, f, os) != OpenStatus::Ok) {
        std::printf("open failed %d\n", os);
        return 2;
    }
    if (f.lock(offset, 1, LockKind::Exclusive, false))
        std::printf("locked\n");
    else
        std::printf("refused %d\n", f.osError());
    return 0;
}

std::string makeScratchDir() {
    wchar_t temp[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, temp);
    std::string base;
    for (DWORD i = 0; i < n; ++i) base += char(temp[i]);
    if (base.empty() || base.back() != '\\') base += '\\';
    const std::string scratch = base + "zova_win_check_" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryW(wide(scratch).c_str(), nullptr);
    return scratch;
}

void removeScratchDir(const std::string& scratch) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = wide(scratch) + L"*";
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring full = wide(scratch) + name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveDirectoryW(full.c_str());
            else
                DeleteFileW(full.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(wide(scratch).c_str());
}

}  // namespace

// A missing standard handle gets the null device; durable renames replace
// the target; only the temporaries of the named file are removed.
void checkRunSafety() {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, nullptr);
    platform::guardStandardStreams();
    const HANDLE null = GetStdHandle(STD_OUTPUT_HANDLE);
    CHECK(null != nullptr && null != INVALID_HANDLE_VALUE);
    platform::writeStdout("nobody reads this");
    if (null != nullptr && null != INVALID_HANDLE_VALUE) CloseHandle(null);
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    CHECK(GetStdHandle(STD_OUTPUT_HANDLE) == out);  // a handle that is there is left alone
    platform::guardStandardStreams();
    CHECK(GetStdHandle(STD_OUTPUT_HANDLE) == out);

    put("durable.cdx.~new", "whole new index");
    put("durable.cdx", "old index");
    int os = -1;
    CHECK(platform::renameFileDurably(at("durable.cdx.~new"), at("durable.cdx"), &os));
    CHECK_EQ(os, 0);
    CHECK_EQ(platform::readWholeFile(at("durable.cdx")), std::string("whole new index"));
    CHECK(!platform::fileExists(at("durable.cdx.~new")));
    CHECK(!platform::renameFileDurably(at("missing"), at("durable.cdx"), &os));
    CHECK_EQ(os, 2);

    for (const char* name : {"sig.sync.~12", "sig.sync.~new", "sig.sync", "sig.syncx.~1", "other.sync.~1"}) put(name, "x");
    const std::vector<std::string> removed = platform::removeTemporariesOf(at("sig.sync"));
    CHECK_EQ(removed.size(), size_t(2));
    CHECK(!platform::fileExists(at("sig.sync.~12")) && !platform::fileExists(at("sig.sync.~new")));
    CHECK(platform::fileExists(at("sig.sync")) && platform::fileExists(at("sig.syncx.~1")) &&
          platform::fileExists(at("other.sync.~1")));
}

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "console") {
        platform::writeStdout(std::string("\r\nout\nline\x1A\0end", 15));
        platform::writeStderr("\r\nerr\n");
        return 0;
    }
    if (mode == "trylock" && argc == 4) return tryLock(argv[2], std::strtoull(argv[3], nullptr, 0));
    if (mode == "hold-exclusive" && argc == 4) return holdExclusive(argv[2], std::atoi(argv[3]));
    if (mode == "hold-lock" && argc == 5)
        return holdLock(argv[2], std::strtoull(argv[3], nullptr, 0), std::atoi(argv[4]));
    if (!mode.empty()) {
        std::fprintf(stderr, "usage: platform_win_check [console | trylock PATH OFFSET]\n");
        return 64;
    }

    platform::setProgramName(argc > 0 ? argv[0] : "");
    dir = makeScratchDir();
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID && zone.Bias == 0)
        std::printf("note: the local time zone is UTC, so local-time checks cannot tell local from UTC\n");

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
