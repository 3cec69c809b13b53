// Durable renames and the temporaries of whole-file writes.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

using namespace win32;

namespace win32 {

bool flushFile(std::string_view path) {
    const HANDLE h = openHandle(path, GENERIC_WRITE, kShareShared, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return false;
    const bool ok = ::FlushFileBuffers(h) != 0;
    const DWORD code = ::GetLastError();
    ::CloseHandle(h);
    ::SetLastError(code);
    return ok;
}

}  // namespace win32

bool renameFileDurably(std::string_view from, std::string_view to, int* osError) {
    const std::optional<std::wstring> source = toWide(from);
    const std::optional<std::wstring> target = toWide(to);
    DWORD code = 0;
    if (!source || !target) code = ERROR_INVALID_NAME;
    else if (!flushFile(from)) code = ::GetLastError();
    // Write-through: the rename is on disk when the call returns.
    else if (!::MoveFileExW(source->c_str(), target->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        code = ::GetLastError();
    if (osError != nullptr) *osError = static_cast<int>(code);
    return code == 0;
}

std::vector<std::string> removeTemporariesOf(std::string_view path) {
    std::vector<std::string> removed;
    const std::string pattern = std::string(path) + ".~*";
    const std::optional<std::wstring> wide = toWide(pattern);
    if (!wide) return removed;
    const std::string base(path);
    const size_t cut = base.find_last_of("\\/:");
    const std::string dir = cut == std::string::npos ? std::string() : base.substr(0, cut + 1);
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(wide->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return removed;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = dir + toNarrow(found.cFileName);
        const std::optional<std::wstring> wideName = toWide(name);
        if (wideName && ::DeleteFileW(wideName->c_str())) removed.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return removed;
}

}  // namespace platform
