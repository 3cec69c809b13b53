// platform::File: an open file with sharing modes and byte-range locks (see
// file_locks.cpp for how both are made from OFD locks).
//
// Opening:
//   - read-write opens use O_RDWR; shared read-only opens use O_RDONLY;
//   - an exclusive read-only open needs a writable descriptor for its write
//     lock on the sharing byte, so it opens O_RDWR; when the OS refuses write
//     access it falls back to O_RDONLY with a read lock, which keeps out
//     exclusive openers but not shared ones (a read-only file cannot be
//     changed by a shared opener either);
//   - create() opens without truncating, takes the sharing lock, and only then
//     truncates, so creating over a file held elsewhere changes nothing;
//   - only ordinary files open: a directory is refused with "access denied".
// Byte-range exclusive locks need a writable descriptor: on a read-only open
// they fail with "access denied".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace platform {

using namespace posix;

struct File::Impl {
    int fd = -1;
    std::string path;
    int lastError = 0;

    int64_t fail(int err) {
        lastError = dosErrorFromErrno(err);
        return -1;
    }
    bool failed(int err) {
        lastError = dosErrorFromErrno(err);
        return false;
    }
};

namespace {

bool refusedForRights(int err) { return err == EACCES || err == EPERM || err == EROFS || err == EISDIR; }

OpenStatus openFailure(int err, const std::string& native, int& osError) {
    osError = dosErrorForPath(err, native);
    return refusedForRights(err) ? OpenStatus::AccessDenied : OpenStatus::Failed;
}

// O_NONBLOCK only keeps a FIFO from blocking the open (it is refused right
// after); it changes nothing for ordinary files.
int openFd(const std::string& native, int flags) {
    for (;;) {
        const int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Refuses anything but an ordinary file; closes fd then. Returns the errno.
int checkOrdinary(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    return 0;
}

// Takes the sharing lock; closes fd and reports the conflict on failure.
OpenStatus shareOrClose(int fd, bool exclusive, const std::string& native, int& osError) {
    const int err = takeShareLock(fd, exclusive);
    if (err == 0) return OpenStatus::Ok;
    ::close(fd);
    if (isLockConflict(err)) {
        osError = kDosSharingViolation;
        return OpenStatus::SharingConflict;
    }
    return openFailure(err, native, osError);
}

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
    const std::string native = resolveExisting(path);
    const bool exclusive = share == Share::Exclusive;

    int fd = openFd(native, (readOnly && !exclusive) ? O_RDONLY : O_RDWR);
    bool writeLockPossible = !readOnly || exclusive;
    if (fd < 0 && readOnly && exclusive && refusedForRights(errno)) {
        fd = openFd(native, O_RDONLY);
        writeLockPossible = false;
    }
    if (fd < 0) return openFailure(errno, native, osError);
    if (const int err = checkOrdinary(fd); err != 0) {
        ::close(fd);
        return openFailure(err, native, osError);
    }
    const OpenStatus status = shareOrClose(fd, exclusive && writeLockPossible, native, osError);
    if (status != OpenStatus::Ok) return status;
    out.impl_->fd = fd;
    out.impl_->path = native;
    out.impl_->lastError = 0;
    return OpenStatus::Ok;
}

OpenStatus File::create(std::string_view path, Share share, File& out, int& osError) {
    out.close();
    osError = 0;
    const std::string native = resolveForCreate(path);
    const int fd = openFd(native, O_RDWR | O_CREAT);
    if (fd < 0) return openFailure(errno, native, osError);
    if (const int err = checkOrdinary(fd); err != 0) {
        ::close(fd);
        return openFailure(err, native, osError);
    }
    const OpenStatus status = shareOrClose(fd, share == Share::Exclusive, native, osError);
    if (status != OpenStatus::Ok) return status;
    if (::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        return openFailure(err, native, osError);
    }
    out.impl_->fd = fd;
    out.impl_->path = native;
    out.impl_->lastError = 0;
    return OpenStatus::Ok;
}

bool File::isOpen() const { return impl_->fd >= 0; }

void File::close() {
    if (impl_ && impl_->fd >= 0) {
        ::close(impl_->fd);  // releases the sharing lock and every range lock
        impl_->fd = -1;
    }
}

int64_t File::readAt(uint64_t offset, void* buffer, size_t count) {
    if (impl_->fd < 0) return impl_->fail(EBADF);
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(impl_->fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return impl_->fail(errno);
        }
        if (n == 0) break;  // end of file
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t File::writeAt(uint64_t offset, const void* buffer, size_t count) {
    if (impl_->fd < 0) return impl_->fail(EBADF);
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(impl_->fd, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return impl_->fail(errno);
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

int64_t File::size() {
    struct stat st;
    if (impl_->fd < 0 || ::fstat(impl_->fd, &st) != 0) return impl_->fail(impl_->fd < 0 ? EBADF : errno);
    return static_cast<int64_t>(st.st_size);
}

bool File::truncate(uint64_t size) {
    if (impl_->fd < 0) return impl_->failed(EBADF);
    if (::ftruncate(impl_->fd, static_cast<off_t>(size)) != 0) return impl_->failed(errno);
    return true;
}

bool File::sync() {
    if (impl_->fd < 0) return impl_->failed(EBADF);
#if defined(__linux__)
    const int rc = ::fdatasync(impl_->fd);
#else
    const int rc = ::fsync(impl_->fd);
#endif
    if (rc != 0) return impl_->failed(errno);
    return true;
}

int File::osError() const { return impl_->lastError; }

bool File::lock(uint64_t offset, uint64_t length, LockKind kind, bool wait) {
    if (impl_->fd < 0) return impl_->failed(EBADF);
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX))
        return impl_->failed(EINVAL);
    const int err = rangeLock(impl_->fd, static_cast<int64_t>(offset), static_cast<int64_t>(length),
                              kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, wait);
    if (err == 0) return true;
    if (isLockConflict(err)) {
        impl_->lastError = kDosLockViolation;
        return false;
    }
    if (err == EBADF) return impl_->failed(EACCES);  // a write lock on a read-only open
    return impl_->failed(err);
}

bool File::unlock(uint64_t offset, uint64_t length) {
    if (impl_->fd < 0) return impl_->failed(EBADF);
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX))
        return impl_->failed(EINVAL);
    const int err = rangeLock(impl_->fd, static_cast<int64_t>(offset), static_cast<int64_t>(length), F_UNLCK, false);
    if (err != 0) return impl_->failed(err);
    return true;
}

const std::string& File::path() const { return impl_->path; }

}  // namespace platform
