// The platform layer: every call into the operating system goes through here.
// POSIX implementation in posix/, its Win32 twin in win32/ (same file names).
// Nothing above this layer includes an OS header.
//
// Paths: callers use the chain's Windows-style names ("c:\marzel\", "tmp\_mov").
// On POSIX a "\" is a directory separator and becomes "/" only when the name
// reaches the OS. When no file has exactly the name asked for but one in the
// same directory differs from it only in letter case, opening, listing and the
// existence test use that one; creating uses the name as given.
//
// Failures: every call that can fail returns a Status, or a Result<T>
// holding its value (status.h): the DOS-style code of the OS's reason, and
// whether that reason is "not there" (only then is a file missing), a
// sharing or lock conflict, refused access, or anything else ("cannot
// tell"). Nothing here raises.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace platform {

// ---- Clock --------------------------------------------------------------

struct LocalTime {
    int year = 0, month = 0, day = 0;                    // calendar date
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Local date and time of day, to the millisecond.
LocalTime localNow();

// ---- File system --------------------------------------------------------

// The listing of one ordinary file.
struct DirEntry {
    std::string name;       // as stored on disk (letter case of the disk)
    int64_t size = 0;       // bytes
    int year = 0, month = 0, day = 0;      // local date of the last write
    int hour = 0, minute = 0, second = 0;  // local time of day of the last write
    std::string attributes; // "A" for an ordinary file, "R" added when read-only
};

// The directory entry of one file. "Not there" for a missing file and for
// what the listing never shows: a directory, a hidden file (name starting
// with ".") or anything that is not an ordinary file. Finding a name that
// differs only in letter case lists the directory: a listing that fails is
// "cannot tell", never "not there".
Result<DirEntry> listFile(std::string_view path);

// Whether an ordinary, non-hidden file of that name exists (letter case of
// the file name does not matter): true or false when the OS could say; a
// failure when it could not ("cannot tell").
Result<bool> fileExists(std::string_view path);

// The whole file as bytes. A file held exclusively elsewhere fails with a
// sharing conflict.
Result<std::string> readWholeFile(std::string_view path);

// Create or truncate, then write the bytes; held exclusively while written.
// The bytes go to a temporary beside the file, flushed, then renamed over it
// and the directory flushed: the file is the old one or the whole new one.
Status writeWholeFile(std::string_view path, std::string_view bytes);

// Opens an existing file for writing shared (creates it when missing), seeks
// to its end, writes the bytes and closes it.
Status appendToFile(std::string_view path, std::string_view bytes);

// Deletes a file.
Status removeFile(std::string_view path);

// What a rename does with a file of the new name.
enum class Replace {
    Existing,  // replaced in one step (a reader sees the old file or the new one, never neither)
    Never,     // the rename fails with "already exists" and changes nothing
};

// Renames a closed file.
Status renameFile(std::string_view from, std::string_view to, Replace replace = Replace::Existing);

// The name as it reaches the OS: "\" mapped to "/", letter case resolved
// against an existing entry when the exact name does not exist.
Result<std::string> nativePath(std::string_view path);

// ---- Files for the table engine ----------------------------------------

enum class Share { Shared, Exclusive };
enum class LockKind { Shared, Exclusive };

// An open file with sharing modes and byte-range locks.
//
// Sharing modes work across processes: a shared open conflicts with an
// exclusive open elsewhere, an exclusive open with any other open, also two
// opens inside one process. Byte-range locks use 64-bit offsets; they conflict
// with other processes' record locks and with other opens of the same file in
// this process, and they are not dropped when another descriptor of the same
// file is closed.
//
// A file written to is closed with close(), whose Status says whether the
// system took everything written (a network share may report a lost write
// only there). The destructor closes too, without a word: for error paths,
// where the failure in flight is the one reported.
class File {
public:
    File();
    ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;

    // Opens an existing file read-write (or read-only). Fails with a sharing
    // conflict when another opener holds it in an incompatible mode.
    static Result<File> open(std::string_view path, Share share, bool readOnly);
    // Creates a file, or truncates an existing one once the sharing mode is
    // granted (a file held elsewhere is left as it is), and opens it
    // read-write with the given sharing.
    static Result<File> create(std::string_view path, Share share);
    // Creates a file that must not exist yet: fails with "already exists"
    // (and changes nothing) when a file of that name appeared meanwhile.
    static Result<File> createNew(std::string_view path, Share share);

    bool isOpen() const;
    // Closes the file (releasing every lock); a failure means that writes
    // made through it may not have reached the file.
    Status close();

    // Positioned I/O. A read returns the bytes read, fewer than asked for only
    // at the end of the file; a write writes every byte or fails.
    Result<size_t> readAt(uint64_t offset, void* buffer, size_t count);
    Status writeAt(uint64_t offset, const void* buffer, size_t count);
    Result<uint64_t> size();
    Status truncate(uint64_t size);
    Status sync();  // flush data to disk

    // Byte-range locks. wait=false tries once (a lock conflict when held
    // elsewhere); wait=true blocks until granted.
    Status lock(uint64_t offset, uint64_t length, LockKind kind, bool wait);
    // lock() waiting, for a wait someone should hear of: tried at once, and
    // when held elsewhere still after `patience`, onLongWait is called once
    // while the wait goes on (never after it ended). The patience is measured
    // in the system's sleeps or timed waits, not read from a clock that may
    // stand still or jump; where a clock stands still for the system too, the
    // wait goes on without the call.
    Status lockPatiently(uint64_t offset, uint64_t length, LockKind kind, std::chrono::milliseconds patience,
                         const std::function<void()>& onLongWait);
    Status unlock(uint64_t offset, uint64_t length);

    const std::string& path() const;  // native path as opened

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// ---- Console ------------------------------------------------------------

// Unbuffered, byte-exact writes (no translation of line ends); failures ignored.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// ---- Process ------------------------------------------------------------

// Remembers argv[0] as the fallback for executablePath().
void setProgramName(std::string_view argv0);
// Asks the memory allocator to keep freed blocks for reuse instead of giving
// them back to the system at once: a run allocates and frees the same large
// buffers table after table, and memory handed back costs a page fault per
// page when it is taken again. The peak stays what the run needs at once.
void keepFreedMemory();
// Full path of the running executable (argv[0] when it cannot be determined).
std::string executablePath();
// The current working directory, ending without a separator.
Result<std::string> workingDirectory();

// ---- Run safety ---------------------------------------------------------
// What lets a run cut short (killed, a power cut, a reader that went away)
// leave nothing half-done behind.

// Called first thing in the process, before any file is opened: every
// standard stream that is closed is opened on the null device, so that no
// table can take its place and receive the report; a write to a reader that
// went away (a broken pipe) fails quietly instead of ending the process.
void guardStandardStreams();

// renameFile, made durable: the source file's data is flushed to disk before
// the rename and the directory entry after it, so after a power cut the target
// is either the old file or the whole new one. A refused flush fails it.
Status renameFileDurably(std::string_view from, std::string_view to, Replace replace = Replace::Existing);

// A file written whole is first written under its own name followed by
// ".~" and a tag of the writer (writeWholeFile, a new index file), then
// renamed into place. Deletes such temporaries of `path` that a writer cut
// short left behind and returns their names; call it only where no writer of
// that file can be at work. A directory that cannot be listed, or a
// temporary that cannot be deleted, fails it.
Result<std::vector<std::string>> removeTemporariesOf(std::string_view path);

// ---- Inspection and tools ------------------------------------------------
// For the chain's check and repair tools; the program itself calls none of
// these. Nothing here writes to a file.

enum class PathKind {
    Missing,     // no entry of that name
    Directory,
    File,        // an ordinary file (hidden or not)
    BrokenLink,  // a link whose target does not exist
    Other,       // a device, a pipe, ...
};
// What a name stands for, links followed.
Result<PathKind> pathKind(std::string_view path);

// Whether this process may write the existing file, or create files in the
// existing directory (rights, read-only attribute, read-only file system);
// tested without writing anything.
Result<bool> canWrite(std::string_view path);

// Bytes free for this process on the file system holding the path.
Result<uint64_t> freeSpace(std::string_view path);

// Makes the directory the working directory.
Status changeWorkingDirectory(std::string_view path);

}  // namespace platform
