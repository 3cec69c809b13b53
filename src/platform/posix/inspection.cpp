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
std::string entryName(std::string_view path) {
    std::string native = resolveExisting(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    return native;
}

}  // namespace

PathKind pathKind(std::string_view path) {
    const std::string native = entryName(path);
    struct stat st;
    if (::stat(native.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return PathKind::Directory;
        return S_ISREG(st.st_mode) ? PathKind::File : PathKind::Other;
    }
    if (::lstat(native.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return PathKind::BrokenLink;
    return PathKind::Missing;
}

bool canWrite(std::string_view path) {
    // access() answers for this process's rights and for a read-only mount.
    return ::access(entryName(path).c_str(), W_OK) == 0;
}

std::optional<uint64_t> freeSpace(std::string_view path) {
    struct statvfs fs;
    if (::statvfs(entryName(path).c_str(), &fs) != 0) return std::nullopt;
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}

bool changeWorkingDirectory(std::string_view path, int* osError) {
    const std::string native = entryName(path);
    if (::chdir(native.c_str()) == 0) return true;
    if (osError) *osError = dosErrorForPath(errno, native);
    return false;
}

}  // namespace platform
