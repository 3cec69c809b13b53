// Names, handles and sequential writes shared by the files of this directory.
#include "platform/win32/win32_internal.h"

namespace platform::win32 {

// Sorts a Win32 code into the kind callers test, such as notFound() in fileExists(), and keeps the
// number itself in the Status. Four codes count as NotFound, malformed names among them;
// ERROR_SUCCESS gives a plain Status().
Status failure(DWORD error) {
    const int code = static_cast<int>(error);
    switch (error) {
        case ERROR_SUCCESS: return Status();
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME: return Status(Status::Kind::NotFound, code);
        case ERROR_SHARING_VIOLATION: return Status(Status::Kind::SharingConflict, code);
        case ERROR_LOCK_VIOLATION: return Status(Status::Kind::LockConflict, code);
        case ERROR_ACCESS_DENIED: return Status(Status::Kind::AccessDenied, code);
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return Status(Status::Kind::AlreadyExists, code);
        default: return Status(Status::Kind::Other, code);
    }
}

// Must run before any other API call that could overwrite the thread's last error; openWith()
// takes it before CloseHandle for that reason.
Status lastFailure() { return failure(::GetLastError()); }

Status closeChecked(HANDLE h) { return ::CloseHandle(h) ? Status() : lastFailure(); }

// Each nullopt leaves ERROR_INVALID_NAME as the last error, so lastFailure() reports NotFound. An
// embedded NUL is refused because c_str() would end the name there and reach a different file.
std::optional<std::wstring> toWide(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) {
        ::SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    if (name.empty()) return std::wstring();
    const int length = static_cast<int>(name.size());
    // With no buffer the call only returns the size needed; the explicit length means no
    // terminator is counted.
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0);
    if (needed <= 0) {
        ::SetLastError(ERROR_INVALID_NAME);
        return std::nullopt;
    }
    std::wstring wide(static_cast<size_t>(needed), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, name.data(), length, wide.data(), needed);
    return wide;
}

// A failed conversion gives an empty string, not an error.
std::string toNarrow(std::wstring_view name) {
    if (name.empty()) return std::string();
    const int length = static_cast<int>(name.size());
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, name.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string narrow(static_cast<size_t>(needed), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, name.data(), length, narrow.data(), needed, nullptr, nullptr);
    return narrow;
}

HANDLE openHandle(std::string_view name, DWORD access, DWORD share, DWORD disposition) {
    const std::optional<std::wstring> wide = toWide(name);
    if (!wide) return INVALID_HANDLE_VALUE;
    const HANDLE h = ::CreateFileW(wide->c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return h;
    // CreateFileW also opens devices such as NUL. The error is set after CloseHandle so that
    // closing cannot replace it.
    if (::GetFileType(h) != FILE_TYPE_DISK) {
        ::CloseHandle(h);
        ::SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return h;
}

// Writes at the handle's own file position. A short write continues where it stopped: 6 of 10
// bytes written leaves 4 to go from data + 6. Zero bytes written ends it, or the loop would never
// finish.
bool writeAll(HANDLE h, const char* data, size_t size) {
    while (size > 0) {
        const DWORD chunk = size > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Moves the file position to the new end; readAt() and writeAt() are unaffected because they pass
// their own offsets. Sizes above INT64_MAX would turn negative here, so File::truncate() rejects
// them first.
bool setSize(HANDLE h, uint64_t size) {
    LARGE_INTEGER position;
    position.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFilePointerEx(h, position, nullptr, FILE_BEGIN) && ::SetEndOfFile(h);
}

}  // namespace platform::win32
