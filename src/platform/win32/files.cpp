// Whole-file operations and directory entries.
//
// Whole-file reads and writes use the same sharing modes as platform::File:
// a write holds the file exclusively while it writes, a read or an append
// opens it shared, so none of them sees or makes a half-written file while
// another opener holds it exclusively. A file held exclusively elsewhere
// therefore reads as empty, and writing or appending to it fails.
//
// Names reach Windows unchanged: "\" and "/" both separate directories and
// Windows ignores letter case itself. Hidden and system files are those
// carrying the attribute.
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

using namespace win32;

namespace {

// Closes a handle when it goes out of scope.
struct HandleCloser {
    HANDLE h;
    ~HandleCloser() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// Hands a failure's code (0: none) to a caller who asked for it; true when
// there was none. Windows codes are the DOS-style codes.
bool report(int* osError, DWORD code) {
    if (osError != nullptr) *osError = static_cast<int>(code);
    return code == 0;
}

}  // namespace

std::optional<DirEntry> listFile(std::string_view path) {
    // One file, never a pattern: "*" and "?" would make FindFirstFileW list
    // whichever file matched first.
    if (path.find_first_of("*?") != std::string_view::npos) return std::nullopt;
    const std::optional<std::wstring> wide = toWide(path);
    if (!wide) return std::nullopt;
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(wide->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return std::nullopt;
    ::FindClose(search);
    if (!isListable(found.dwFileAttributes)) return std::nullopt;

    FILETIME local;
    SYSTEMTIME written;
    if (!::FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) || !::FileTimeToSystemTime(&local, &written))
        return std::nullopt;
    DirEntry entry;
    entry.name = toNarrow(found.cFileName);
    entry.size = static_cast<int64_t>((static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow);
    entry.year = written.wYear;
    entry.month = written.wMonth;
    entry.day = written.wDay;
    entry.hour = written.wHour;
    entry.minute = written.wMinute;
    entry.second = written.wSecond;
    // "R" first when the file is read-only, as the chain's listings order them.
    entry.attributes = (found.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? "RA" : "A";
    return entry;
}

bool fileExists(std::string_view path) {
    const std::optional<std::wstring> wide = toWide(path);
    if (!wide || path.find_first_of("*?") != std::string_view::npos) return false;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) return false;
    return isListable(data.dwFileAttributes);
}

std::string readWholeFile(std::string_view path) {
    const HandleCloser file{openHandle(path, GENERIC_READ, kShareShared, OPEN_EXISTING)};
    if (file.h == INVALID_HANDLE_VALUE) return {};
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.h, &size)) return {};
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // grew since the size was taken
        const size_t left = bytes.size() - done;
        const DWORD chunk = left > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(file.h, bytes.data() + done, chunk, &got, nullptr)) return {};
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

// The new content goes to a temporary file beside the target, which then
// replaces it: a crash leaves either the old file or the new one, never an
// emptied or half-written file. A target another program has open is left
// as it is.
bool writeWholeFile(std::string_view path, std::string_view bytes, int* osError) {
    {
        HandleCloser probe{openHandle(path, GENERIC_WRITE, kShareExclusive, OPEN_EXISTING)};
        if (probe.h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND)
            return report(osError, ::GetLastError());
    }
    const std::string temp = std::string(path) + ".~" + std::to_string(::GetCurrentProcessId());
    const std::optional<std::wstring> wideTemp = toWide(temp);
    const std::optional<std::wstring> wideTarget = toWide(path);
    if (!wideTemp || !wideTarget) return report(osError, ERROR_INVALID_NAME);
    HandleCloser file{openHandle(temp, GENERIC_WRITE, kShareExclusive, CREATE_ALWAYS)};
    if (file.h == INVALID_HANDLE_VALUE) return report(osError, ::GetLastError());
    // Flushed before the move, and the move written through: after a power
    // cut the file is the old one or the whole new one.
    DWORD code = 0;
    if (!writeAll(file.h, bytes.data(), bytes.size()) || !::FlushFileBuffers(file.h)) code = ::GetLastError();
    if (!::CloseHandle(file.h) && code == 0) code = ::GetLastError();
    file.h = INVALID_HANDLE_VALUE;
    if (code == 0 && !::MoveFileExW(wideTemp->c_str(), wideTarget->c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        code = ::GetLastError();
    if (code != 0) ::DeleteFileW(wideTemp->c_str());
    return report(osError, code);
}

bool appendToFile(std::string_view path, std::string_view bytes, int* osError) {
    // Append access without write access: Windows puts every write at the
    // end of the file, even when another program appends at the same time.
    HandleCloser file{openHandle(path, FILE_APPEND_DATA, kShareShared, OPEN_ALWAYS)};
    if (file.h == INVALID_HANDLE_VALUE) return report(osError, ::GetLastError());
    DWORD code = 0;
    if (!writeAll(file.h, bytes.data(), bytes.size())) code = ::GetLastError();
    if (!::CloseHandle(file.h) && code == 0) code = ::GetLastError();
    file.h = INVALID_HANDLE_VALUE;
    return report(osError, code);
}

bool renameFile(std::string_view from, std::string_view to, int* osError) {
    const std::optional<std::wstring> source = toWide(from);
    const std::optional<std::wstring> target = toWide(to);
    if (!source || !target) return report(osError, ERROR_INVALID_NAME);
    if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING))
        return report(osError, ::GetLastError());
    return report(osError, 0);
}

// A file open anywhere (without delete sharing, as every open of this layer
// is) is not deleted: Windows refuses with a sharing violation (32).
bool removeFile(std::string_view path, int* osError) {
    const std::optional<std::wstring> wide = toWide(path);
    if (!wide) return report(osError, ERROR_INVALID_NAME);
    if (!::DeleteFileW(wide->c_str())) return report(osError, ::GetLastError());
    return report(osError, 0);
}

std::string nativePath(std::string_view path) { return std::string(path); }

}  // namespace platform
