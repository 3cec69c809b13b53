// Helpers shared by the Win32 implementation of the platform layer. Only the
// files in this directory include it.
//
// Names: the program's texts are bytes, and file names reach Windows through
// the ANSI code page (CP_ACP), exactly as the "A" functions the chain's other
// programs call would pass them. A directory name read from a table or from
// the settings file therefore names the same file for this program as for
// them, and names coming back from Windows (directory entries, the
// executable's path) convert the same way. The chain's names are ASCII, for
// which every ANSI code page agrees with UTF-8.
//
// Error codes: Windows' own error codes are the DOS codes the chain's
// programs print (2 file not found, 3 path not found, 5 access denied,
// 32 sharing violation, 33 lock violation, ...), so GetLastError() values are
// reported unchanged. failure() decides what kind of failure each is; only
// the codes known to mean that a file is not there make it missing.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace platform::win32 {

// The Status of a call that failed with this Windows error code:
//   not there        2 file not found, 3 path not found, 123 a name no file
//                    can have (ERROR_INVALID_NAME: "mem:_mov" on a volume
//                    without streams), 161 a malformed path
//   sharing conflict 32
//   lock conflict    33
//   access denied    5
//   already exists   80, 183
//   anything else    "cannot tell": network failures (53 network path not
//                    found, 59 unexpected network error, 64 network name
//                    deleted, 67 network name not found, 121 timeout, ...)
//                    and every code not listed above
// 0 is success.
Status failure(DWORD error);
// failure(GetLastError()).
Status lastFailure();

// Sharing modes as this layer uses them: a shared open lets others read and
// write, an exclusive open lets nobody else open the file at all.
inline constexpr DWORD kShareShared = FILE_SHARE_READ | FILE_SHARE_WRITE;
inline constexpr DWORD kShareExclusive = 0;

// The largest transfer handed to one ReadFile or WriteFile call.
inline constexpr DWORD kMaxTransfer = 1u << 30;

// The UTF-16 form of a name for the W functions; nothing (and the thread's
// last error set to ERROR_INVALID_NAME) when the name holds a NUL byte, which
// would silently cut it short.
std::optional<std::wstring> toWide(std::string_view name);

// The byte form of a name Windows gave back.
std::string toNarrow(std::wstring_view name);

// An ordinary file as the directory listing and the existence test count it:
// neither a directory nor hidden nor a system file.
inline bool isListable(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) == 0;
}

// Opens a name with CreateFileW; INVALID_HANDLE_VALUE (last error set) when it
// cannot be opened. Anything but a file on disk (a device such as "NUL" or
// "CON") is closed again and refused with ERROR_ACCESS_DENIED.
HANDLE openHandle(std::string_view name, DWORD access, DWORD share, DWORD disposition);

// Writes all bytes at the handle's current position (at the end of the file
// for a handle opened for appending only); false on error.
bool writeAll(HANDLE h, const char* data, size_t size);

// Cuts the file to `size` bytes (or extends it).
bool setSize(HANDLE h, uint64_t size);

// Flushes a closed file's data to disk (durable.cpp).
Status flushFile(std::string_view path);

// Closes a handle the caller wrote through; the failure when Windows
// reports that writes may be lost.
Status closeChecked(HANDLE h);

}  // namespace platform::win32
