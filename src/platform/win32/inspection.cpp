// Inspection and tools: what a name stands for, whether it may be written,
// free space, the working directory.
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

using namespace win32;

namespace {

// The name without trailing separators, so that "dir\" names the entry
// itself; a drive's root keeps its separator ("C:\").
std::optional<std::wstring> entryName(std::string_view path) {
    std::string name(path);
    while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && name[name.size() - 2] != ':')
        name.pop_back();
    return toWide(name);
}

// Opens the entry itself, links followed, asking for `access` only; a
// directory needs backup semantics to be opened at all.
HANDLE openEntry(const std::wstring& name, DWORD access) {
    return ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

bool onReadOnlyVolume(const std::wstring& name) {
    wchar_t volume[MAX_PATH + 1];
    DWORD flags = 0;
    if (!::GetVolumePathNameW(name.c_str(), volume, MAX_PATH + 1)) return false;
    if (!::GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) return false;
    return (flags & FILE_READ_ONLY_VOLUME) != 0;
}

}  // namespace

Result<PathKind> pathKind(std::string_view path) {
    const std::optional<std::wstring> name = entryName(path);
    if (!name) return PathKind::Missing;  // a name no file can have
    const DWORD attributes = ::GetFileAttributesW(name->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const Status why = lastFailure();
        if (why.notFound()) return PathKind::Missing;
        return why;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        const HANDLE target = openEntry(*name, 0);
        if (target == INVALID_HANDLE_VALUE) return PathKind::BrokenLink;
        ::CloseHandle(target);
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::Directory;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::Other;
    return PathKind::File;
}

Result<bool> canWrite(std::string_view path) {
    const std::optional<std::wstring> name = entryName(path);
    if (!name) return false;
    const DWORD attributes = ::GetFileAttributesW(name->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const Status why = lastFailure();
        if (why.notFound() || why.accessDenied()) return false;
        return why;
    }
    if (onReadOnlyVolume(*name)) return false;
    const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // The read-only attribute of a directory means nothing to Windows.
    if (!directory && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    const HANDLE h = openEntry(*name, directory ? FILE_ADD_FILE : GENERIC_WRITE);
    if (h == INVALID_HANDLE_VALUE) {
        // Held by another program: the rights are not the question here.
        const Status why = lastFailure();
        if (why.sharingConflict()) return true;
        if (why.accessDenied() || why.notFound()) return false;
        return why;
    }
    ::CloseHandle(h);  // opened to ask, nothing written
    return true;
}

Result<uint64_t> freeSpace(std::string_view path) {
    const std::optional<std::wstring> name = entryName(path);
    if (!name) return failure(ERROR_INVALID_NAME);
    ULARGE_INTEGER available;
    if (!::GetDiskFreeSpaceExW(name->c_str(), &available, nullptr, nullptr)) return lastFailure();
    return uint64_t(available.QuadPart);
}

Status changeWorkingDirectory(std::string_view path) {
    const std::optional<std::wstring> name = entryName(path);
    if (!name) return failure(ERROR_INVALID_NAME);
    if (!::SetCurrentDirectoryW(name->c_str())) return lastFailure();
    return Status();
}

}  // namespace platform
