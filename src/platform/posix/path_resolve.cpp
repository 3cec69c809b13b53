// Windows-style names on a POSIX file system.
//
// The chain's programs name files with "\" separators and without regard to
// letter case. Here "\" maps to "/" when a name reaches the OS, and a name
// component that does not exist exactly is matched against its directory's
// entries ignoring ASCII letter case. When several entries match, the first
// in byte order is taken, so the choice does not depend on directory order.
// Relative names stay relative: the OS resolves them against the working
// directory.
//
// Looking for another letter case is a look at the file system like any
// other: a look that fails for a reason other than "not there" (a share
// that blinked) fails the resolution, so that a file that is there under
// another case is never taken for a missing one.
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>

#include "platform/posix/posix_internal.h"

namespace platform::posix {

namespace {

bool notThere(int err) { return err == ENOENT || err == ENOTDIR; }

// Whether the entry exists (a link counts, whatever it points at).
Result<bool> exists(const std::string& native) {
    struct stat st;
    if (::lstat(native.c_str(), &st) == 0) return true;
    if (notThere(errno)) return false;
    return failure(errno);
}

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// The entry of `directory` ("" = working directory) equal to `name` ignoring
// letter case, the first in byte order when there are several; nothing when
// there is none or the directory does not exist.
Result<std::optional<std::string>> findIgnoringCase(const std::string& directory, std::string_view name) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) {
        if (notThere(errno)) return std::optional<std::string>();
        return failure(errno);
    }
    std::optional<std::string> found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        std::string_view candidate(entry->d_name);
        if (equalIgnoringCase(candidate, name) && (!found || candidate < *found)) found = std::string(candidate);
    }
    const int err = errno;  // 0 at the end of the listing
    ::closedir(dir);        // read-only: nothing written can be lost
    if (err != 0) return failure(err);
    return found;
}

}  // namespace

std::string mapSeparators(std::string_view path) {
    std::string out(path);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string_view baseName(std::string_view nativePath) {
    const size_t slash = nativePath.rfind('/');
    return slash == std::string_view::npos ? nativePath : nativePath.substr(slash + 1);
}

Result<std::string> resolveExisting(std::string_view path) {
    std::string native = mapSeparators(path);
    if (native.empty()) return native;
    const Result<bool> whole = exists(native);
    if (!whole.ok()) return whole.status();
    if (*whole) return native;

    // Walk the components; `out` always names something that exists (or is
    // the empty prefix of a relative name) until a component is not found.
    std::string out;
    size_t pos = 0;
    bool exact = true;  // `out` is the name as given so far
    while (pos < native.size()) {
        if (native[pos] == '/') {
            out += '/';
            ++pos;
            continue;
        }
        size_t end = native.find('/', pos);
        if (end == std::string::npos) end = native.size();
        const std::string_view component(native.data() + pos, end - pos);
        std::string candidate = out;
        candidate.append(component);
        // The whole name as given was just looked at: not there.
        const bool wholeName = exact && end == native.size();
        const Result<bool> there = component == "." || component == ".." ? Result<bool>(true)
                                   : wholeName                           ? Result<bool>(false)
                                                                         : exists(candidate);
        if (!there.ok()) return there.status();
        if (*there) {
            out = std::move(candidate);
        } else {
            exact = false;
            const Result<std::optional<std::string>> match = findIgnoringCase(out, component);
            if (!match.ok()) return match.status();
            if (!*match) {
                out.append(native, pos, std::string::npos);  // the rest as given
                return out;
            }
            out += **match;
        }
        pos = end;
    }
    return out;
}

Result<int> openExisting(std::string_view path, std::string& native, int (*openNative)(const std::string&, void*),
                         void* context) {
    native = mapSeparators(path);
    int fd = native.empty() ? -1 : openNative(native, context);
    if (fd >= 0) return fd;
    const int err = native.empty() ? ENOENT : errno;
    if (!notThere(err)) return failureForPath(err, native);
    const Result<std::string> resolved = resolveExisting(path);
    if (!resolved.ok()) return resolved.status();
    if (*resolved == native) return failureForPath(err, native);  // no other letter case either
    native = *resolved;
    fd = openNative(native, context);
    if (fd < 0) return failureForPath(errno, native);
    return fd;
}

Result<std::string> resolveForCreate(std::string_view path) {
    std::string native = mapSeparators(path);
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) return native;
    Result<std::string> out = resolveExisting(std::string_view(native).substr(0, slash + 1));
    if (!out.ok()) return out;
    out->append(native, slash + 1, std::string::npos);
    return out;
}

}  // namespace platform::posix
