// Durable renames and the temporaries of whole-file writes.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/posix_internal.h"

namespace platform {

using namespace posix;

namespace posix {

std::string directoryOf(const std::string& nativePath) {
    const size_t slash = nativePath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return nativePath.substr(0, slash);
}

Status syncFile(const std::string& nativePath) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failureForPath(errno, nativePath);
    Status done;
    if (::fsync(fd) != 0) done = failure(errno);
    if (const Status closed = closeChecked(fd); done.ok()) done = closed;
    return done;
}

// A directory is opened read-only to be flushed; a file system that cannot
// flush a directory (EINVAL) has nothing to flush, which counts as done.
Status syncDirectoryOf(const std::string& nativePath) {
    const std::string directory = directoryOf(nativePath);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failureForPath(errno, directory);
    Status done;
    if (::fsync(fd) != 0 && errno != EINVAL) done = failure(errno);
    ::close(fd);  // read-only: nothing written through it can be lost
    return done;
}

}  // namespace posix

Status renameFileDurably(std::string_view from, std::string_view to, Replace replace) {
    const Result<std::string> source = resolveExisting(from);
    if (!source.ok()) return source.status();
    if (const Status synced = syncFile(*source); !synced.ok()) return synced;
    if (const Status renamed = renameFile(from, to, replace); !renamed.ok()) return renamed;
    const Result<std::string> target = resolveForCreate(to);
    if (!target.ok()) return target.status();
    return syncDirectoryOf(*target);
}

Result<std::vector<std::string>> removeTemporariesOf(std::string_view path) {
    const Result<std::string> native = resolveForCreate(path);
    if (!native.ok()) return native.status();
    const std::string prefix = std::string(baseName(*native)) + ".~";
    const std::string dir = directoryOf(*native);
    std::vector<std::string> removed;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) {
        if (errno == ENOENT || errno == ENOTDIR) return removed;  // no directory: no temporaries
        return failureForPath(errno, dir);
    }
    Status done;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) done = failure(errno);
            break;
        }
        // Letter case ignored, as for the file itself (its name may differ in case).
        if (::strncasecmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const std::string name = dir + "/" + entry->d_name;
        if (::unlink(name.c_str()) == 0) {
            removed.push_back(name);
        } else if (errno != ENOENT) {  // gone meanwhile is as good as removed
            done = failureForPath(errno, name);
            break;
        }
    }
    ::closedir(listing);  // a listing: nothing written through it
    if (!done.ok()) return done;
    return removed;
}

}  // namespace platform
