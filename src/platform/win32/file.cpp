// platform::File on Windows: real sharing modes from CreateFileW and
// byte-range locks from LockFileEx.
//
// Opening:
//   - shared = FILE_SHARE_READ | FILE_SHARE_WRITE, exclusive = no sharing, so
//     Windows itself refuses incompatible opens, across processes and inside
//     this one, with ERROR_SHARING_VIOLATION (32);
//   - read-write opens ask for GENERIC_READ | GENERIC_WRITE, read-only opens
//     for GENERIC_READ;
//   - create() opens with OPEN_ALWAYS and truncates only once the open (and
//     so the sharing check) succeeded: creating over a file held elsewhere
//     changes nothing;
//   - only files on disk open: a directory or a device is refused with
//     "access denied" (5).
//
// Locks (file_locks.cpp) behave as on the other platforms: a lock on a range
// this open already holds converts it, and unlocking bytes that are not
// locked succeeds.
#include "platform/platform.h"
#include "platform/win32/win32_file.h"

namespace platform {

using namespace win32;

namespace {

OpenStatus statusFor(DWORD error) {
    if (error == ERROR_SHARING_VIOLATION) return OpenStatus::SharingConflict;
    if (error == ERROR_ACCESS_DENIED) return OpenStatus::AccessDenied;
    return OpenStatus::Failed;
}

// Opens (and for create() truncates) a file; the handle or the failure.
OpenStatus openWith(std::string_view path, DWORD access, DWORD share, DWORD disposition, bool truncate, HANDLE& out,
                    int& osError) {
    const HANDLE h = openHandle(path, access, share, disposition);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        osError = static_cast<int>(error);
        return statusFor(error);
    }
    if (truncate && !setSize(h, 0)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(h);
        osError = static_cast<int>(error);
        return statusFor(error);
    }
    out = h;
    return OpenStatus::Ok;
}

DWORD shareFor(Share share) { return share == Share::Exclusive ? kShareExclusive : kShareShared; }

}  // namespace

File::File() : impl_(std::make_unique<Impl>()) {}
File::~File() { close(); }
File::File(File&& other) noexcept : impl_(std::move(other.impl_)) { other.impl_ = std::make_unique<Impl>(); }
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        std::swap(impl_, other.impl_);
    }
    return *this;
}

OpenStatus File::open(std::string_view path, Share share, bool readOnly, File& out, int& osError) {
    out.close();
    osError = 0;
    const DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
    HANDLE h = INVALID_HANDLE_VALUE;
    const OpenStatus status = openWith(path, access, shareFor(share), OPEN_EXISTING, false, h, osError);
    if (status == OpenStatus::Ok) out.impl_->adopt(h, path);
    return status;
}

OpenStatus File::create(std::string_view path, Share share, File& out, int& osError) {
    out.close();
    osError = 0;
    HANDLE h = INVALID_HANDLE_VALUE;
    const OpenStatus status = openWith(path, GENERIC_READ | GENERIC_WRITE, shareFor(share), OPEN_ALWAYS, true, h, osError);
    if (status == OpenStatus::Ok) out.impl_->adopt(h, path);
    return status;
}

bool File::isOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

void File::close() {
    if (!impl_ || impl_->handle == INVALID_HANDLE_VALUE) return;
    // Windows frees the locks of a closed handle only "eventually"; release
    // them now so another program can take them the moment this returns.
    impl_->releaseAllLocks();
    ::CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
}

int64_t File::readAt(uint64_t offset, void* buffer, size_t count) {
    if (!isOpen()) return impl_->fail(ERROR_INVALID_HANDLE);
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t left = count - done;
        const DWORD chunk = left > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(left);
        OVERLAPPED at = positionAt(offset + done);
        DWORD got = 0;
        if (!::ReadFile(impl_->handle, out + done, chunk, &got, &at)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;  // positioned reads past the end fail with it
            return impl_->fail(error);
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return static_cast<int64_t>(done);
}

int64_t File::writeAt(uint64_t offset, const void* buffer, size_t count) {
    if (!isOpen()) return impl_->fail(ERROR_INVALID_HANDLE);
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t left = count - done;
        const DWORD chunk = left > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(left);
        OVERLAPPED at = positionAt(offset + done);
        DWORD written = 0;
        if (!::WriteFile(impl_->handle, in + done, chunk, &written, &at)) return impl_->fail(::GetLastError());
        if (written == 0) return impl_->fail(ERROR_WRITE_FAULT);
        done += written;
    }
    return static_cast<int64_t>(done);
}

int64_t File::size() {
    if (!isOpen()) return impl_->fail(ERROR_INVALID_HANDLE);
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(impl_->handle, &size)) return impl_->fail(::GetLastError());
    return static_cast<int64_t>(size.QuadPart);
}

bool File::truncate(uint64_t size) {
    if (!isOpen()) return impl_->failed(ERROR_INVALID_HANDLE);
    if (size > static_cast<uint64_t>(INT64_MAX)) return impl_->failed(ERROR_INVALID_PARAMETER);
    if (!setSize(impl_->handle, size)) return impl_->failed(::GetLastError());
    return true;
}

bool File::sync() {
    if (!isOpen()) return impl_->failed(ERROR_INVALID_HANDLE);
    if (!::FlushFileBuffers(impl_->handle)) return impl_->failed(::GetLastError());
    return true;
}

int File::osError() const { return impl_->lastError; }

const std::string& File::path() const { return impl_->path; }

}  // namespace platform
