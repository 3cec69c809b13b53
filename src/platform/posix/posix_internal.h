// Helpers shared by the POSIX implementation of the platform layer. Only the
// files in this directory include it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::posix {

// ---- Path names (path_resolve.cpp) ---------------------------------------

// "\" becomes "/"; nothing else changes.
std::string mapSeparators(std::string_view path);

// The name of an existing file as the OS knows it: separators mapped, and each
// component that does not exist exactly replaced by the entry of its directory
// that differs from it only in letter case. Components with no such entry,
// and all that follow, stay as given.
std::string resolveExisting(std::string_view path);

// The name for a file about to be created: the directory part resolved as by
// resolveExisting, the file name itself exactly as given.
std::string resolveForCreate(std::string_view path);

// The last component of a native path ("" for a path ending in "/").
std::string_view baseName(std::string_view nativePath);

// ---- Error codes (os_error.cpp) ------------------------------------------

// DOS-style codes the chain's programs print.
inline constexpr int kDosFileNotFound = 2;
inline constexpr int kDosPathNotFound = 3;
inline constexpr int kDosTooManyOpenFiles = 4;
inline constexpr int kDosAccessDenied = 5;
inline constexpr int kDosInvalidHandle = 6;
inline constexpr int kDosWriteProtect = 19;
inline constexpr int kDosGeneralFailure = 31;
inline constexpr int kDosSharingViolation = 32;
inline constexpr int kDosLockViolation = 33;
inline constexpr int kDosFileExists = 80;
inline constexpr int kDosInvalidParameter = 87;
inline constexpr int kDosDiskFull = 112;
inline constexpr int kDosNameTooLong = 206;

// The DOS-style code for an errno value.
int dosErrorFromErrno(int err);
// The same for a failure on a named file: a missing file whose directory is
// missing too gives "path not found" (3) instead of "file not found" (2).
int dosErrorForPath(int err, const std::string& nativePath);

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

// Writes all bytes to fd, retrying after interruptions; false on error.
bool writeAll(int fd, const char* data, size_t size);

// ---- Durability (durable.cpp) ---------------------------------------------

// The directory part of a native path ("." when it has none).
std::string directoryOf(const std::string& nativePath);
// Flushes a closed file's data to disk; false when it cannot be opened or flushed.
bool syncFile(const std::string& nativePath);
// Flushes the directory holding the path, so a rename or a new entry in it
// survives a power cut; false when it cannot be done.
bool syncDirectoryOf(const std::string& nativePath);

}  // namespace platform::posix
