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

bool syncFile(const std::string& nativePath) {
    const int fd = ::open(nativePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A directory is opened read-only to be flushed; a file system that cannot
// flush a directory (EINVAL) has nothing to flush, which counts as done.
bool syncDirectoryOf(const std::string& nativePath) {
    const int fd = ::open(directoryOf(nativePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

}  // namespace posix

bool renameFileDurably(std::string_view from, std::string_view to, int* osError) {
    const std::string source = resolveExisting(from);
    if (!syncFile(source)) {
        if (osError != nullptr) *osError = dosErrorForPath(errno, source);
        return false;
    }
    if (!renameFile(from, to, osError)) return false;
    // The rename itself is done; a directory that cannot be flushed leaves it
    // as durable as the file system makes it.
    syncDirectoryOf(resolveForCreate(to));
    return true;
}

std::vector<std::string> removeTemporariesOf(std::string_view path) {
    const std::string native = resolveForCreate(path);
    const std::string prefix = std::string(baseName(native)) + ".~";
    const std::string dir = directoryOf(native);
    std::vector<std::string> removed;
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return removed;
    while (const dirent* entry = ::readdir(listing)) {
        // Letter case ignored, as for the file itself (its name may differ in case).
        if (::strncasecmp(entry->d_name, prefix.c_str(), prefix.size()) != 0) continue;
        const std::string name = dir + "/" + entry->d_name;
        if (::unlink(name.c_str()) == 0) removed.push_back(name);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace platform
