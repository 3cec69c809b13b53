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
// Failures: a call that can fail says so in its result (false, -1, nothing,
// or a status other than Ok), and the result must be looked at
// ([[nodiscard]]; a caller that does not need it discards it visibly, with
// the reason). Why it failed is an OS error code: the code of a File's last
// failure is its osError(), and File::open, File::create and the whole-file
// functions hand it back through their osError parameter (when given).
// Nothing here raises.
//
// OS error codes are reported as the Windows ("DOS") codes the chain's
// programs print, so a report reads the same on every platform:
// 2 file not found, 3 path not found, 5 access denied, 32 sharing violation,
// 33 lock violation, 80 file exists, ... (see posix/os_error.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The directory entry of one file; nothing for a missing file, a directory,
// a hidden file (name starting with ".") or anything that is not an ordinary file.
[[nodiscard]] std::optional<DirEntry> listFile(std::string_view path);

// True when an ordinary, non-hidden file of that name exists (letter case of
// the file name does not matter).
bool fileExists(std::string_view path);

// The whole file as bytes; a missing or unreadable file reads as empty.
std::string readWholeFile(std::string_view path);

// Create or truncate, then write the bytes; held exclusively while written.
// False (and the OS code) when the file could not be written.
[[nodiscard]] bool writeWholeFile(std::string_view path, std::string_view bytes, int* osError = nullptr);

// Opens an existing file for writing shared (creates it when missing), seeks
// to its end, writes the bytes and closes it. False (and the OS code) when
// the bytes could not be written.
[[nodiscard]] bool appendToFile(std::string_view path, std::string_view bytes, int* osError = nullptr);

// Deletes a file; false (and the OS code) when it cannot be deleted.
[[nodiscard]] bool removeFile(std::string_view path, int* osError = nullptr);

// Renames a closed file, replacing a file of the new name in one step (a
// reader sees the old file or the new one, never neither); false and the OS
// code when it cannot be done.
[[nodiscard]] bool renameFile(std::string_view from, std::string_view to, int* osError = nullptr);

// The name as it reaches the OS: "\" mapped to "/", letter case resolved
// against an existing entry when the exact name does not exist.
std::string nativePath(std::string_view path);

// ---- Files for the table engine ----------------------------------------

enum class Share { Shared, Exclusive };
enum class LockKind { Shared, Exclusive };

enum class OpenStatus {
    Ok,
    SharingConflict,  // another opener holds the file in an incompatible mode
    AccessDenied,     // the OS refused access (rights)
    Failed,           // anything else: missing file or directory, ...
};

// An open file with sharing modes and byte-range locks.
//
// Sharing modes work across processes: a shared open conflicts with an
// exclusive open elsewhere, an exclusive open with any other open, also two
// opens inside one process. Byte-range locks use 64-bit offsets; they conflict
// with other processes' record locks and with other opens of the same file in
// this process, and they are not dropped when another descriptor of the same
// file is closed.
class File {
public:
    File();
    ~File();  // closes (releasing every lock)
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&&) noexcept;
    File& operator=(File&&) noexcept;

    // Opens an existing file read-write (or read-only).
    [[nodiscard]] static OpenStatus open(std::string_view path, Share share, bool readOnly, File& out, int& osError);
    // Creates (or truncates) a file and opens it read-write with the given sharing.
    [[nodiscard]] static OpenStatus create(std::string_view path, Share share, File& out, int& osError);

    bool isOpen() const;
    void close();

    // Positioned I/O; return the bytes transferred (reads stop at end of file),
    // -1 on error (osError() then tells why).
    [[nodiscard]] int64_t readAt(uint64_t offset, void* buffer, size_t count);
    [[nodiscard]] int64_t writeAt(uint64_t offset, const void* buffer, size_t count);
    [[nodiscard]] int64_t size();              // -1 on error
    [[nodiscard]] bool truncate(uint64_t size);
    [[nodiscard]] bool sync();                 // flush data to disk
    int osError() const;         // DOS-style code of the last failure

    // Byte-range locks. wait=false tries once; wait=true blocks until granted.
    [[nodiscard]] bool lock(uint64_t offset, uint64_t length, LockKind kind, bool wait);
    [[nodiscard]] bool unlock(uint64_t offset, uint64_t length);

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
std::string workingDirectory();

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
// is either the old file or the whole new one. writeWholeFile does the same.
bool renameFileDurably(std::string_view from, std::string_view to, int* osError = nullptr);

// A file written whole is first written under its own name followed by
// ".~" and a tag of the writer (writeWholeFile, a new index file), then
// renamed into place. Deletes such temporaries of `path` that a writer cut
// short left behind and returns their names; call it only where no writer of
// that file can be at work.
std::vector<std::string> removeTemporariesOf(std::string_view path);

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
PathKind pathKind(std::string_view path);

// True when this process may write the existing file, or create files in the
// existing directory (rights, read-only attribute, read-only file system);
// tested without writing anything.
bool canWrite(std::string_view path);

// Bytes free for this process on the file system holding the path; nothing
// when it cannot be told.
std::optional<uint64_t> freeSpace(std::string_view path);

// Makes the directory the working directory; false (and the OS code) when it
// cannot.
bool changeWorkingDirectory(std::string_view path, int* osError = nullptr);

}  // namespace platform
