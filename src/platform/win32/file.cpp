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
//   - createNew() opens with CREATE_NEW: a file of that name, made by anyone
//     in the meantime, fails it with ERROR_FILE_EXISTS (80);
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

// Opens (and for create() truncates) a file; its handle or the failure.
Result<HANDLE> openWith(std::string_view path, DWORD access, DWORD share, DWORD disposition, bool truncate) {
    const HANDLE h = openHandle(path, access, share, disposition);
    if (h == INVALID_HANDLE_VALUE) return lastFailure();
    if (truncate && !setSize(h, 0)) {
        const Status why = lastFailure();
        ::CloseHandle(h);  // nothing written through it
        return why;
    }
    return h;
}

DWORD shareFor(Share share) { return share == Share::Exclusive ? kShareExclusive : kShareShared; }

Status badHandle() { return failure(ERROR_INVALID_HANDLE); }

}  // namespace

File::File() : impl_(std::make_unique<Impl>()) {}
// Closing without a word is for error paths, where the failure in flight is
// the one reported, and for files nothing was written through (see close()).
File::~File() {
    if (impl_) (void)close();
}
File::File(File&& other) noexcept : impl_(std::move(other.impl_)) { other.impl_ = std::make_unique<Impl>(); }
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        (void)close();  // as the destructor: callers close() what they wrote first
        std::swap(impl_, other.impl_);
    }
    return *this;
}

Result<File> File::open(std::string_view path, Share share, bool readOnly) {
    const DWORD access = readOnly ? GENERIC_READ : (GENERIC_READ | GENERIC_WRITE);
    const Result<HANDLE> h = openWith(path, access, shareFor(share), OPEN_EXISTING, false);
    if (!h.ok()) return h.status();
    File f;
    f.impl_->adopt(*h, path);
    return f;
}

Result<File> File::create(std::string_view path, Share share) {
    const Result<HANDLE> h = openWith(path, GENERIC_READ | GENERIC_WRITE, shareFor(share), OPEN_ALWAYS, true);
    if (!h.ok()) return h.status();
    File f;
    f.impl_->adopt(*h, path);
    return f;
}

Result<File> File::createNew(std::string_view path, Share share) {
    const Result<HANDLE> h = openWith(path, GENERIC_READ | GENERIC_WRITE, shareFor(share), CREATE_NEW, false);
    if (!h.ok()) return h.status();
    File f;
    f.impl_->adopt(*h, path);
    return f;
}

bool File::isOpen() const { return impl_->handle != INVALID_HANDLE_VALUE; }

Status File::close() {
    if (!impl_ || impl_->handle == INVALID_HANDLE_VALUE) return Status();
    // Windows frees the locks of a closed handle only "eventually"; release
    // them now so another program can take them the moment this returns.
    impl_->releaseAllLocks();
    const HANDLE h = impl_->handle;
    impl_->handle = INVALID_HANDLE_VALUE;
    return closeChecked(h);
}

Result<size_t> File::readAt(uint64_t offset, void* buffer, size_t count) {
    if (!isOpen()) return badHandle();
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
            return failure(error);
        }
        if (got == 0) break;  // end of file
        done += got;
    }
    return done;
}

Status File::writeAt(uint64_t offset, const void* buffer, size_t count) {
    if (!isOpen()) return badHandle();
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const size_t left = count - done;
        const DWORD chunk = left > kMaxTransfer ? kMaxTransfer : static_cast<DWORD>(left);
        OVERLAPPED at = positionAt(offset + done);
        DWORD written = 0;
        if (!::WriteFile(impl_->handle, in + done, chunk, &written, &at)) return lastFailure();
        if (written == 0) return failure(ERROR_WRITE_FAULT);
        done += written;
    }
    return Status();
}

Result<uint64_t> File::size() {
    if (!isOpen()) return badHandle();
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(impl_->handle, &size)) return lastFailure();
    return static_cast<uint64_t>(size.QuadPart);
}

Status File::truncate(uint64_t size) {
    if (!isOpen()) return badHandle();
    if (size > static_cast<uint64_t>(INT64_MAX)) return failure(ERROR_INVALID_PARAMETER);
    if (!setSize(impl_->handle, size)) return lastFailure();
    return Status();
}

Status File::sync() {
    if (!isOpen()) return badHandle();
    if (!::FlushFileBuffers(impl_->handle)) return lastFailure();
    return Status();
}

const std::string& File::path() const { return impl_->path; }

}  // namespace platform
