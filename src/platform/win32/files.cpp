// Whole-file operations and directory entries.
//
// Whole-file reads and writes use the same sharing modes as platform::File:
// a write holds the file exclusively while it writes, a read or an append
// opens it shared, so none of them sees or makes a half-written file while
// another opener holds it exclusively. A file held exclusively elsewhere
// therefore fails to read, write or append with a sharing conflict.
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

// Closes a handle when it goes out of scope: for handles nothing was
// written through, or on a path already failing.
struct HandleCloser {
    HANDLE h;
    ~HandleCloser() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

// A name holding "*" or "?" names no file: FindFirstFileW would take it as
// a pattern and list whichever file matched first.
bool patternName(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

Status noSuchName() { return failure(ERROR_INVALID_NAME); }

}  // namespace

Result<DirEntry> listFile(std::string_view path) {
    if (patternName(path)) return noSuchName();
    const std::optional<std::wstring> wide = toWide(path);
    if (!wide) return lastFailure();
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(wide->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        // A folder that exists but holds no such file answers "no more files".
        if (::GetLastError() == ERROR_NO_MORE_FILES) return failure(ERROR_FILE_NOT_FOUND);
        return lastFailure();
    }
    ::FindClose(search);
    if (!isListable(found.dwFileAttributes)) return failure(ERROR_FILE_NOT_FOUND);

    FILETIME local;
    SYSTEMTIME written;
    if (!::FileTimeToLocalFileTime(&found.ftLastWriteTime, &local) || !::FileTimeToSystemTime(&local, &written))
        return lastFailure();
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

Result<bool> fileExists(std::string_view path) {
    if (patternName(path)) return false;
    const std::optional<std::wstring> wide = toWide(path);
    if (!wide) return lastFailure();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &data)) {
        const Status why = lastFailure();
        if (why.notFound()) return false;
        return why;
    }
    return isListable(data.dwFileAttributes);
}

Result<std::string> readWholeFile(std::string_view path) {
    const HandleCloser file{openHandle(path, GENERIC_READ, kShareShared, OPEN_EXISTING)};  // only read
    if (file.h == INVALID_HANDLE_VALUE) return lastFailure();
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(file.h, &size)) return lastFailure();
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // grew since the size was taken
        const size_t left = bytes.size() - done;
        const DWORD chunk = left > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(left);
        DWORD got = 0;
        if (!::ReadFile(file.h, bytes.data() + done, chunk, &got, nullptr)) return lastFailure();
        if (got == 0) break;
        done += got;
    }
    bytes.resize(done);
    return bytes;
}

// The new content goes to a temporary file beside the target, which then
// replaces it: a crash leaves either the old file or the new one, never an
// emptied or half-written file. A target another program has open is left
// as it is; one that cannot be looked at is left as well.
Status writeWholeFile(std::string_view path, std::string_view bytes) {
    {
        const HandleCloser probe{openHandle(path, GENERIC_WRITE, kShareExclusive, OPEN_EXISTING)};  // nothing written
        if (probe.h == INVALID_HANDLE_VALUE) {
            const Status why = lastFailure();
            if (!why.notFound()) return why;
        }
    }
    const std::string temp = std::string(path) + ".~" + std::to_string(::GetCurrentProcessId());
    const std::optional<std::wstring> wideTemp = toWide(temp);
    const std::optional<std::wstring> wideTarget = toWide(path);
    if (!wideTemp || !wideTarget) return noSuchName();
    const HANDLE file = openHandle(temp, GENERIC_WRITE, kShareExclusive, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return lastFailure();
    // Flushed before the move, and the move written through: after a power
    // cut the file is the old one or the whole new one.
    Status done;
    if (!writeAll(file, bytes.data(), bytes.size()) || !::FlushFileBuffers(file)) done = lastFailure();
    if (const Status closed = closeChecked(file); done.ok()) done = closed;
    if (done.ok() && !::MoveFileExW(wideTemp->c_str(), wideTarget->c_str(),
                                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        done = lastFailure();
    if (!done.ok()) ::DeleteFileW(wideTemp->c_str());  // cleanup: the failure above is the one reported
    return done;
}

Status appendToFile(std::string_view path, std::string_view bytes) {
    // Append access without write access: Windows puts every write at the
    // end of the file, even when another program appends at the same time.
    const HANDLE file = openHandle(path, FILE_APPEND_DATA, kShareShared, OPEN_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return lastFailure();
    Status done;
    if (!writeAll(file, bytes.data(), bytes.size())) done = lastFailure();
    if (const Status closed = closeChecked(file); done.ok()) done = closed;
    return done;
}

Status renameFile(std::string_view from, std::string_view to, Replace replace) {
    const std::optional<std::wstring> source = toWide(from);
    const std::optional<std::wstring> target = toWide(to);
    if (!source || !target) return noSuchName();
    const DWORD flags = replace == Replace::Existing ? MOVEFILE_REPLACE_EXISTING : 0;
    if (!::MoveFileExW(source->c_str(), target->c_str(), flags)) return lastFailure();
    return Status();
}

// A file open anywhere (without delete sharing, as every open of this layer
// is) is not deleted: Windows refuses with a sharing violation (32).
Status removeFile(std::string_view path) {
    const std::optional<std::wstring> wide = toWide(path);
    if (!wide) return noSuchName();
    if (!::DeleteFileW(wide->c_str())) return lastFailure();
    return Status();
}

Result<std::string> nativePath(std::string_view path) { return std::string(path); }

}  // namespace platform
