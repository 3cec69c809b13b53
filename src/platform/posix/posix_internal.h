// Helpers shared by the POSIX implementation of the platform layer. Only the
// files in this directory include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform::posix {

// ---- Path names (path_resolve.cpp) ---------------------------------------

// "\" becomes "/"; nothing else changes.
std::string mapSeparators(std::string_view path);

// The name of an existing file as the OS knows it: separators mapped, and each
// component that does not exist exactly replaced by the entry of its directory
// that differs from it only in letter case. Components with no such entry,
// and all that follow, stay as given (the OS then answers "not there" for
// the name). A look at a component or a directory listing that fails for
// any other reason fails the resolution: whether the file is there cannot
// be told.
Result<std::string> resolveExisting(std::string_view path);

// The name for a file about to be created: the directory part resolved as by
// resolveExisting, the file name itself exactly as given.
Result<std::string> resolveForCreate(std::string_view path);

// Opens an existing file by its name as given, and only when that is not
// there by its name resolved as by resolveExisting: the open answers the
// look that resolving would make first. openNative opens one native name
// (a descriptor, or -1 with errno set). On return `native` is the name
// opened or tried last; the result is the descriptor, or the failure (the
// resolution's, when that could not tell).
Result<int> openExisting(std::string_view path, std::string& native, int (*openNative)(const std::string&, void*),
                         void* context);

// The last component of a native path ("" for a path ending in "/").
std::string_view baseName(std::string_view nativePath);

// ---- Error codes (os_error.cpp) ------------------------------------------

// The DOS-style code for an errno value.
int dosErrorFromErrno(int err);

// The Status of a call that failed with errno value err: ENOENT and ENOTDIR
// are "not there"; EACCES, EPERM, EROFS and EISDIR refused access; EEXIST
// "already exists"; anything else "cannot tell".
Status failure(int err);
// The same for a failure on a named file: a missing file whose directory is
// missing too gives "path not found" (3) instead of "file not found" (2).
Status failureForPath(int err, const std::string& nativePath);
// "Not there" for a name that is no ordinary file the listing shows.
Status noSuchFile();
// Another opener holds the file in an incompatible sharing mode (32).
Status sharingConflict();
// Another holder has the byte range locked (33).
Status lockConflict();

// ---- Sharing modes (file_locks.cpp) --------------------------------------

// Takes the sharing-mode lock of an open file, trying once: exclusive=true
// takes it for writing (fd must be writable), false for reading (fd must be
// readable). Returns 0 on success, else the errno of the failure (EAGAIN or
// EACCES when another opener holds the file in an incompatible mode).
int takeShareLock(int fd, bool exclusive);

// Byte-range lock with open-file-description semantics where the OS has them.
// type is F_RDLCK, F_WRLCK or F_UNLCK. Returns 0 or the errno.
int rangeLock(int fd, int64_t offset, int64_t length, short type, bool wait);

// True when errno value err means another holder was in the way.
bool isLockConflict(int err);

// ---- Descriptors (files.cpp) ---------------------------------------------

// Writes all bytes to fd, retrying after interruptions; false on error
// (errno tells why).
bool writeAll(int fd, const char* data, size_t size);

// Closes a descriptor the caller wrote through; the failure when the system
// reports that writes may be lost. An interrupted close has closed the
// descriptor on the systems this builds for, and counts as done.
Status closeChecked(int fd);

// ---- Durability (durable.cpp) ---------------------------------------------

// The directory part of a native path ("." when it has none).
std::string directoryOf(const std::string& nativePath);
// Flushes a closed file's data to disk.
Status syncFile(const std::string& nativePath);
// Flushes the directory holding the path, so a rename or a new entry in it
// survives a power cut. A file system that cannot flush a directory has
// nothing to flush, which counts as done.
Status syncDirectoryOf(const std::string& nativePath);

}  // namespace platform::posix
