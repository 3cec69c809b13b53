// Whole-file operations and directory entries.
//
// Whole-file reads and writes honour the sharing modes of platform::File
// (file_locks.cpp): a write holds the file exclusively while it writes, a read
// or an append holds it shared, so none of them sees or makes a half-written
// file while another opener holds it exclusively. A file held exclusively
// elsewhere therefore fails to read, write or append with a sharing conflict.
#include <fcntl.h>
#include <stdio.h>  // renameat2 (Linux)
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace platform {

using namespace posix;

namespace posix {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

Status closeChecked(int fd) {
    if (::close(fd) == 0 || errno == EINTR) return Status();
    return failure(errno);
}

}  // namespace posix

namespace {

// O_NONBLOCK only keeps a FIFO from blocking the open; it changes nothing for
// the ordinary files these functions are for.
int openFd(const std::string& native, int flags) {
    for (;;) {
        const int fd = ::open(native.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (fd >= 0 || errno != EINTR) return fd;
    }
}

// Why the sharing lock was not granted.
Status shareLockFailure(int err) { return isLockConflict(err) ? sharingConflict() : failure(err); }

// The stat of an ordinary file that is not hidden (a name starting with
// "."); "not there" for anything else the listing does not show.
Status statListable(const std::string& native, struct stat& st) {
    if (baseName(native).empty() || baseName(native)[0] == '.') return noSuchFile();
    if (::stat(native.c_str(), &st) != 0) return failureForPath(errno, native);
    if (!S_ISREG(st.st_mode)) return noSuchFile();
    return Status();
}

// The stat of the listable file a name stands for, found with one look when
// the name is there as given; otherwise the name is resolved (another letter
// case) and looked at again only when it resolved to another name.
Status statNamed(std::string_view path, std::string& native, struct stat& st) {
    native = mapSeparators(path);
    if (baseName(native).empty() || baseName(native)[0] == '.') return noSuchFile();
    if (::stat(native.c_str(), &st) == 0) return S_ISREG(st.st_mode) ? Status() : noSuchFile();
    const int err = errno;
    if (err != ENOENT && err != ENOTDIR) return failureForPath(err, native);
    const Result<std::string> resolved = resolveExisting(path);
    if (!resolved.ok()) return resolved.status();
    if (*resolved == native) return failureForPath(err, native);
    native = *resolved;
    return statListable(native, st);
}

}  // namespace

Result<DirEntry> listFile(std::string_view path) {
    std::string native;
    struct stat st;
    if (const Status listed = statNamed(path, native, st); !listed.ok()) return listed;
    DirEntry entry;
    entry.name = std::string(baseName(native));
    entry.size = static_cast<int64_t>(st.st_size);
    struct tm local {};
    const time_t written = st.st_mtime;
    ::localtime_r(&written, &local);
    entry.year = local.tm_year + 1900;
    entry.month = local.tm_mon + 1;
    entry.day = local.tm_mday;
    entry.hour = local.tm_hour;
    entry.minute = local.tm_min;
    entry.second = local.tm_sec;
    // "R" first when the owner may not write, as the chain's listings order them.
    entry.attributes = (st.st_mode & S_IWUSR) ? "A" : "RA";
    return entry;
}

Result<bool> fileExists(std::string_view path) {
    std::string native;
    struct stat st;
    const Status listed = statNamed(path, native, st);
    if (listed.ok()) return true;
    if (listed.notFound()) return false;
    return listed;
}

Result<std::string> readWholeFile(std::string_view path) {
    std::string native;
    const Result<int> opened =
        openExisting(path, native, [](const std::string& name, void*) { return openFd(name, O_RDONLY); }, nullptr);
    if (!opened.ok()) return opened.status();
    const int fd = *opened;
    // Read-only: closing it cannot lose anything, its result says nothing.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return failure(errno);
    if (!S_ISREG(st.st_mode)) return failure(EISDIR);
    if (const int err = takeShareLock(fd, false); err != 0) return shareLockFailure(err);
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // grew since fstat
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failure(errno);
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The new content goes to a temporary file beside the target (its name, ".~"
// and the process id), which is then renamed over it: a crash leaves either
// the old file or the new one, never an emptied or half-written file. While
// it is replaced the target is held exclusively, so a file another program
// has open is left as it is. A target that cannot be opened to be held (it
// is missing, or may not be opened for writing) is replaced all the same;
// one whose open fails for any other reason is not: whether another program
// has it open cannot be told.
Status writeWholeFile(std::string_view path, std::string_view bytes) {
    const Result<std::string> resolved = resolveForCreate(path);
    if (!resolved.ok()) return resolved.status();
    const std::string& native = *resolved;
    const int target = openFd(native, O_RDWR);
    if (target < 0) {
        const Status opened = failureForPath(errno, native);
        if (!opened.notFound() && !opened.accessDenied()) return opened;
    }
    // Held only, never written through: its close cannot lose anything.
    struct Holder {
        int fd;
        ~Holder() {
            if (fd >= 0) ::close(fd);
        }
    } holder{target};
    if (target >= 0) {
        if (const int err = takeShareLock(target, true); err != 0) return shareLockFailure(err);
    }
    const std::string temp = native + ".~" + std::to_string(::getpid());
    const int fd = openFd(temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return failureForPath(errno, temp);
    // Flushed before the rename and the directory after it: after a power
    // cut the file is the old one or the whole new one.
    Status done;
    if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) done = failure(errno);
    if (const Status closed = closeChecked(fd); done.ok()) done = closed;
    if (done.ok() && ::rename(temp.c_str(), native.c_str()) != 0) done = failureForPath(errno, native);
    if (!done.ok()) {
        ::unlink(temp.c_str());  // cleanup: the failure above is the one reported
        return done;
    }
    return syncDirectoryOf(native);
}

Status appendToFile(std::string_view path, std::string_view bytes) {
    const Result<std::string> native = resolveExisting(path);
    if (!native.ok()) return native.status();
    // Read access too: the shared sharing lock is a read lock.
    const int fd = openFd(*native, O_RDWR | O_CREAT | O_APPEND);
    if (fd < 0) return failureForPath(errno, *native);
    Status done;
    if (const int err = takeShareLock(fd, false); err != 0)
        done = shareLockFailure(err);
    else if (!writeAll(fd, bytes.data(), bytes.size()))
        done = failure(errno);
    if (const Status closed = closeChecked(fd); done.ok()) done = closed;
    return done;
}

Status removeFile(std::string_view path) {
    const Result<std::string> native = resolveExisting(path);
    if (!native.ok()) return native.status();
    // A file open anywhere (any sharing mode) is not deleted, as on the chain's
    // Windows machines: probe with an exclusive sharing lock. A probe that
    // cannot open the file leaves the answer to unlink() below.
    const int fd = openFd(*native, O_RDWR);
    if (fd >= 0) {
        const int err = takeShareLock(fd, true);
        ::close(fd);  // the probe wrote nothing
        if (isLockConflict(err)) return sharingConflict();
    }
    if (::unlink(native->c_str()) != 0) return failureForPath(errno, *native);
    return Status();
}

namespace {

// A rename that leaves an existing target alone. Where the file system
// cannot refuse an existing target in the rename itself, a hard link (which
// refuses one) and the removal of the old name do the same; where it has no
// hard links either, the target is looked for first, which leaves a moment
// in which a file made by someone else could still be replaced.
int renameNoReplace(const std::string& source, const std::string& target) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
#endif
    if (::link(source.c_str(), target.c_str()) == 0) {
        ::unlink(source.c_str());  // both names hold the new file; a leftover is a temporary the heal removes
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EXDEV) return errno;
    struct stat st;
    if (::lstat(target.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Status renameFile(std::string_view from, std::string_view to, Replace replace) {
    const Result<std::string> source = resolveExisting(from);
    if (!source.ok()) return source.status();
    const Result<std::string> target = resolveForCreate(to);
    if (!target.ok()) return target.status();
    if (replace == Replace::Never) {
        if (const int err = renameNoReplace(*source, *target); err != 0) return failureForPath(err, *source);
        return Status();
    }
    if (::rename(source->c_str(), target->c_str()) != 0) return failureForPath(errno, *source);
    return Status();
}

Result<std::string> nativePath(std::string_view path) { return resolveExisting(path); }

}  // namespace platform
