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
//   - createNew() opens with O_EXCL: a file of that name, made by anyone in
//     the meantime, fails it with "already exists" (80);
//   - only ordinary files open: a directory is refused with "access denied".
// Byte-range exclusive locks need a writable descriptor: on a read-only open
// they fail with "access denied".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace platform {

using namespace posix;

struct File::Impl {
    int fd = -1;
    std::string path;
};

namespace {

// O_NONBLOCK only keeps a FIFO from blocking the open (it is refused right
// after); it changes nothing for ordinary files.
int openFd(const std::string& native, int flags) {
    for (;;) {
        const int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Refuses anything but an ordinary file. Returns the errno.
int checkOrdinary(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return errno;
    if (!S_ISREG(st.st_mode)) return EISDIR;
    return 0;
}

Status badHandle() { return failure(EBADF); }

}  // namespace

File::File() : impl_(std::make_unique<Impl>()) {}
// Closing without a word is for error paths, where the failure in flight is
// the one reported, and for files nothing was written through (see close()).
File::~File() {
    if (impl_ && impl_->fd >= 0) ::close(impl_->fd);
}
File::File(File&& other) noexcept : impl_(std::move(other.impl_)) { other.impl_ = std::make_unique<Impl>(); }
File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (impl_->fd >= 0) ::close(impl_->fd);  // as the destructor: callers close() what they wrote first
        impl_->fd = -1;
        std::swap(impl_, other.impl_);
    }
    return *this;
}

Result<File> File::open(std::string_view path, Share share, bool readOnly) {
    struct Asked {
        bool readOnly, exclusive, writeLockPossible;
    } asked{readOnly, share == Share::Exclusive, true};
    const auto openNative = [](const std::string& native, void* context) {
        Asked& a = *static_cast<Asked*>(context);
        int fd = openFd(native, (a.readOnly && !a.exclusive) ? O_RDONLY : O_RDWR);
        a.writeLockPossible = !a.readOnly || a.exclusive;
        if (fd < 0 && a.readOnly && a.exclusive && failure(errno).accessDenied()) {
            fd = openFd(native, O_RDONLY);
            a.writeLockPossible = false;
        }
        return fd;
    };
    std::string native;
    const Result<int> fd = openExisting(path, native, openNative, &asked);
    if (!fd.ok()) return fd.status();
    File out;
    out.impl_->fd = *fd;  // closed with `out` on every failure below
    out.impl_->path = native;
    if (const int err = checkOrdinary(*fd); err != 0) return failure(err);
    if (const int err = takeShareLock(*fd, asked.exclusive && asked.writeLockPossible); err != 0)
        return isLockConflict(err) ? sharingConflict() : failure(err);
    return out;
}

namespace {

// A file just opened for creation: an ordinary file, held in its sharing mode.
Status takeCreated(int fd, Share share) {
    if (const int err = checkOrdinary(fd); err != 0) return failure(err);
    if (const int err = takeShareLock(fd, share == Share::Exclusive); err != 0)
        return isLockConflict(err) ? sharingConflict() : failure(err);
    return Status();
}

}  // namespace

Result<File> File::create(std::string_view path, Share share) {
    const Result<std::string> resolved = resolveForCreate(path);
    if (!resolved.ok()) return resolved.status();
    const int fd = openFd(*resolved, O_RDWR | O_CREAT);
    if (fd < 0) return failureForPath(errno, *resolved);
    File out;
    out.impl_->fd = fd;
    out.impl_->path = *resolved;
    if (const Status taken = takeCreated(fd, share); !taken.ok()) return taken;
    if (::ftruncate(fd, 0) != 0) return failure(errno);
    return out;
}

Result<File> File::createNew(std::string_view path, Share share) {
    const Result<std::string> resolved = resolveForCreate(path);
    if (!resolved.ok()) return resolved.status();
    const int fd = openFd(*resolved, O_RDWR | O_CREAT | O_EXCL);
    if (fd < 0) return failureForPath(errno, *resolved);
    File out;
    out.impl_->fd = fd;
    out.impl_->path = *resolved;
    if (const Status taken = takeCreated(fd, share); !taken.ok()) {
        // Made here a moment ago and unusable: it goes again.
        ::unlink(resolved->c_str());
        return taken;
    }
    return out;
}

bool File::isOpen() const { return impl_->fd >= 0; }

Status File::close() {
    if (impl_->fd < 0) return Status();
    const int fd = impl_->fd;
    impl_->fd = -1;
    return closeChecked(fd);  // releases the sharing lock and every range lock
}

Result<size_t> File::readAt(uint64_t offset, void* buffer, size_t count) {
    if (impl_->fd < 0) return badHandle();
    char* out = static_cast<char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(impl_->fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        if (n == 0) break;  // end of file
        done += static_cast<size_t>(n);
    }
    return done;
}

Status File::writeAt(uint64_t offset, const void* buffer, size_t count) {
    if (impl_->fd < 0) return badHandle();
    const char* in = static_cast<const char*>(buffer);
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(impl_->fd, in + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return failure(errno);
        }
        done += static_cast<size_t>(n);
    }
    return Status();
}

Result<uint64_t> File::size() {
    if (impl_->fd < 0) return badHandle();
    struct stat st;
    if (::fstat(impl_->fd, &st) != 0) return failure(errno);
    return static_cast<uint64_t>(st.st_size);
}

Status File::truncate(uint64_t size) {
    if (impl_->fd < 0) return badHandle();
    if (::ftruncate(impl_->fd, static_cast<off_t>(size)) != 0) return failure(errno);
    return Status();
}

Status File::sync() {
    if (impl_->fd < 0) return badHandle();
#if defined(__linux__)
    const int rc = ::fdatasync(impl_->fd);
#else
    const int rc = ::fsync(impl_->fd);
#endif
    if (rc != 0) return failure(errno);
    return Status();
}

Status File::lock(uint64_t offset, uint64_t length, LockKind kind, bool wait) {
    if (impl_->fd < 0) return badHandle();
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) return failure(EINVAL);
    const int err = rangeLock(impl_->fd, static_cast<int64_t>(offset), static_cast<int64_t>(length),
                              kind == LockKind::Exclusive ? F_WRLCK : F_RDLCK, wait);
    if (err == 0) return Status();
    if (isLockConflict(err)) return lockConflict();
    if (err == EBADF) return failure(EACCES);  // a write lock on a read-only open
    return failure(err);
}

// Tried now and then until the patience is used up, then waited for in the
// OS: single-threaded, and counted in sleeps, which go on when a clock
// stands still (as under a test's frozen clock).
Status File::lockPatiently(uint64_t offset, uint64_t length, LockKind kind, std::chrono::milliseconds patience,
                           const std::function<void()>& onLongWait) {
    constexpr std::chrono::milliseconds kRetryEvery{50};
    const int64_t tries = std::max<int64_t>(1, patience / kRetryEvery);
    for (int64_t tried = 1;; ++tried) {
        const Status once = lock(offset, length, kind, false);
        if (!once.lockConflict()) return once;
        if (tried >= tries) break;
        struct timespec pause = {0, std::chrono::nanoseconds(kRetryEvery).count()};
        while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
        }
    }
    if (onLongWait) onLongWait();
    return lock(offset, length, kind, true);
}

Status File::unlock(uint64_t offset, uint64_t length) {
    if (impl_->fd < 0) return badHandle();
    if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX)) return failure(EINVAL);
    const int err =
        rangeLock(impl_->fd, static_cast<int64_t>(offset), static_cast<int64_t>(length), F_UNLCK, false);
    if (err != 0) return failure(err);
    return Status();
}

const std::string& File::path() const { return impl_->path; }

}  // namespace platform
