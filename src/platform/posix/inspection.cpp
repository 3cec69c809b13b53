// Inspection and tools: what a name stands for, whether it may be written,
// free space, the working directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace platform {

using namespace posix;

namespace {

// The native name without trailing separators, so that "dir\" names the
// entry "dir" itself (a link or a file named like a directory included).
Result<std::string> entryName(std::string_view path) {
    Result<std::string> native = resolveExisting(path);
    if (!native.ok()) return native;
    while (native->size() > 1 && native->back() == '/') native->pop_back();
    return native;
}

bool notThere(int err) { return err == ENOENT || err == ENOTDIR; }

}  // namespace

Result<PathKind> pathKind(std::string_view path) {
    const Result<std::string> native = entryName(path);
    if (!native.ok()) return native.status();
    struct stat st;
    if (::stat(native->c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return PathKind::Directory;
        return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
    }
    if (!notThere(errno)) return failure(errno);
    if (::lstat(native->c_str(), &st) == 0) return S_ISLNK(st.st_mode) ? PathKind::BrokenLink : PathKind::Other;
    if (!notThere(errno)) return failure(errno);
    return PathKind::Missing;
}

Result<bool> canWrite(std::string_view path) {
    const Result<std::string> native = entryName(path);
    if (!native.ok()) return native.status();
    // access() answers for this process's rights and for a read-only mount.
    if (::access(native->c_str(), W_OK) == 0) return true;
    const Status refused = failure(errno);
    if (refused.accessDenied() || refused.notFound()) return false;
    return refused;
}

Result<uint64_t> freeSpace(std::string_view path) {
    const Result<std::string> native = entryName(path);
    if (!native.ok()) return native.status();
    struct statvfs fs;
    if (::statvfs(native->c_str(), &fs) != 0) return failureForPath(errno, *native);
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

Status changeWorkingDirectory(std::string_view path) {
    const Result<std::string> native = entryName(path);
    if (!native.ok()) return native.status();
    if (::chdir(native->c_str()) != 0) return failureForPath(errno, *native);
    return Status();
}

}  // namespace platform
