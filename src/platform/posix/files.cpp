// Whole-file operations and directory entries.
//
// Whole-file reads and writes honour the sharing modes of platform::File
// (file_locks.cpp): a write holds the file exclusively while it writes, a read
// or an append holds it shared, so none of them sees or makes a half-written
// file while another opener holds it exclusively. A file held exclusively
// elsewhere therefore reads as empty, and writing or appending to it fails.
#include <fcntl.h>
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

// Hands a failure's DOS-style code (0: none) to a caller who asked for it;
// true when there was none.
bool report(int* osError, int code) {
    if (osError != nullptr) *osError = code;
    return code == 0;
}

// An ordinary file that is not hidden (a name starting with ".").
bool isListable(const std::string& native, struct stat& st) {
    if (baseName(native).empty() || baseName(native)[0] == '.') return false;
    return ::stat(native.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<DirEntry> listFile(std::string_view path) {
    const std::string native = resolveExisting(path);
    struct stat st;
    if (!isListable(native, st)) return std::nullopt;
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

bool fileExists(std::string_view path) {
    const std::string native = resolveExisting(path);
    struct stat st;
    return isListable(native, st);
}

std::string readWholeFile(std::string_view path) {
    const std::string native = resolveExisting(path);
    const int fd = openFd(native, O_RDONLY);
    if (fd < 0) return {};
    std::string bytes;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || takeShareLock(fd, false) != 0) {
        ::close(fd);
        return {};
    }
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    for (;;) {
        if (done == bytes.size()) bytes.resize(bytes.size() + 4096);  // grew since fstat
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {};
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

// The new content goes to a temporary file beside the target (its name, ".~"
// and the process id), which is then renamed over it: a crash leaves either
// the old file or the new one, never an emptied or half-written file. While it is replaced the target is held
// exclusively, so a file another program has open is left as it is.
bool writeWholeFile(std::string_view path, std::string_view bytes, int* osError) {
    const std::string native = resolveForCreate(path);
    int code = 0;
    const int target = openFd(native, O_RDWR);
    if (target >= 0) {
        const int err = takeShareLock(target, true);
        if (err != 0) {
            ::close(target);
            return report(osError, isLockConflict(err) ? kDosSharingViolation : dosErrorFromErrno(err));
        }
    }
    const std::string temp = native + ".~" + std::to_string(::getpid());
    const int fd = openFd(temp, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) {
        code = dosErrorForPath(errno, temp);
    } else {
        // Flushed before the rename and the directory after it: after a power
        // cut the file is the old one or the whole new one.
        if (!writeAll(fd, bytes.data(), bytes.size()) || ::fsync(fd) != 0) code = dosErrorFromErrno(errno);
        if (::close(fd) != 0 && code == 0) code = dosErrorFromErrno(errno);
        if (code == 0 && ::rename(temp.c_str(), native.c_str()) != 0) code = dosErrorForPath(errno, native);
        if (code == 0) syncDirectoryOf(native);
        if (code != 0) ::unlink(temp.c_str());
    }
    if (target >= 0) ::close(target);
    return report(osError, code);
}

bool appendToFile(std::string_view path, std::string_view bytes, int* osError) {
    const std::string native = resolveExisting(path);
    // Read access too: the shared sharing lock is a read lock.
    const int fd = openFd(native, O_RDWR | O_CREAT | O_APPEND);
    if (fd < 0) return report(osError, dosErrorForPath(errno, native));
    int code = 0;
    if (const int err = takeShareLock(fd, false); err != 0)
        code = isLockConflict(err) ? kDosSharingViolation : dosErrorFromErrno(err);
    else if (!writeAll(fd, bytes.data(), bytes.size()))
        code = dosErrorFromErrno(errno);
    if (::close(fd) != 0 && code == 0) code = dosErrorFromErrno(errno);
    return report(osError, code);
}

bool removeFile(std::string_view path, int* osError) {
    const std::string native = resolveExisting(path);
    // A file open anywhere (any sharing mode) is not deleted, as on the chain's
    // Windows machines: probe with an exclusive sharing lock.
    const int fd = openFd(native, O_RDWR);
    if (fd >= 0) {
        const int err = takeShareLock(fd, true);
        ::close(fd);
        if (isLockConflict(err)) return report(osError, kDosSharingViolation);
    }
    if (::unlink(native.c_str()) != 0) return report(osError, dosErrorForPath(errno, native));
    return report(osError, 0);
}

bool renameFile(std::string_view from, std::string_view to, int* osError) {
    const std::string source = resolveExisting(from);
    const std::string target = resolveForCreate(to);
    if (::rename(source.c_str(), target.c_str()) != 0) return report(osError, dosErrorForPath(errno, source));
    return report(osError, 0);
}

std::string nativePath(std::string_view path) { return resolveExisting(path); }

}  // namespace platform
