// Durable renames and the temporaries of whole-file writes.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32_internal.h"

namespace platform {

using namespace win32;

namespace win32 {

// Opens the file anew for writing, because FlushFileBuffers needs a handle with write access;
// OPEN_EXISTING makes a missing file a failure.
Status flushFile(std::string_view path) {
    const HANDLE h = openHandle(path, GENERIC_WRITE, kShareShared, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return lastFailure();
    Status done;
    if (!::FlushFileBuffers(h)) done = lastFailure();
    // The close runs even after a failed flush, but its failure is reported only when the flush
    // succeeded.
    if (const Status closed = closeChecked(h); done.ok()) done = closed;
    return done;
}

}  // namespace win32

// Flushes the source before the move, so the target name never stands for data still waiting to be
// written. Without Replace::Existing, an existing target makes the move fail.
Status renameFileDurably(std::string_view from, std::string_view to, Replace replace) {
    const std::optional<std::wstring> source = toWide(from);
    const std::optional<std::wstring> target = toWide(to);
    if (!source || !target) return failure(ERROR_INVALID_NAME);
    if (const Status flushed = flushFile(from); !flushed.ok()) return flushed;
    // Write-through: the rename is on disk when the call returns.
    const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace == Replace::Existing ? MOVEFILE_REPLACE_EXISTING : 0);
    if (!::MoveFileExW(source->c_str(), target->c_str(), flags)) return lastFailure();
    return Status();
}

// Stops at the first file that cannot be deleted; those deleted before it stay deleted, but the
// caller then gets the failure instead of their names.
Result<std::vector<std::string>> removeTemporariesOf(std::string_view path) {
    std::vector<std::string> removed;
    const std::string pattern = std::string(path) + ".~*";
    const std::optional<std::wstring> wide = toWide(pattern);
    if (!wide) return failure(ERROR_INVALID_NAME);
    const std::string base(path);
    // The search yields bare names, so the folder part is kept to rebuild full ones: for
    // data\a.txt the cut is 4 and dir is data\.
    const size_t cut = base.find_last_of("\\/:");
    const std::string dir = cut == std::string::npos ? std::string() : base.substr(0, cut + 1);
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileW(wide->c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const Status why = lastFailure();
        // No temporaries (or no folder): nothing to remove.
        if (why.notFound() || why.osCode() == ERROR_NO_MORE_FILES) return removed;
        return why;
    }
    Status done;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::string name = dir + toNarrow(found.cFileName);
        const std::optional<std::wstring> wideName = toWide(name);
        if (!wideName) continue;
        if (::DeleteFileW(wideName->c_str())) {
            removed.push_back(name);
        } else if (const Status why = lastFailure(); !why.notFound()) {  // gone meanwhile: as good as removed
            done = why;
            break;
        }
    } while (::FindNextFileW(search, &found));
    // With done still ok, the loop ended because FindNextFileW returned false, so the last error
    // is its own; it must be read before FindClose can change it.
    if (done.ok() && ::GetLastError() != ERROR_NO_MORE_FILES) done = lastFailure();
    ::FindClose(search);  // a listing: nothing written through it
    if (!done.ok()) return done;
    return removed;
}

}  // namespace platform
