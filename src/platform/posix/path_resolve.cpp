// Windows-style names on a POSIX file system.
//
// The chain's programs name files with "\" separators and without regard to
// letter case. Here "\" maps to "/" when a name reaches the OS, and a name
// component that does not exist exactly is matched against its directory's
// entries ignoring ASCII letter case. When several entries match, the first
// in byte order is taken, so the choice does not depend on directory order.
// Relative names stay relative: the OS resolves them against the working
// directory.
#include <dirent.h>
#include <sys/stat.h>

#include <optional>

#include "platform/posix/posix_internal.h"

namespace platform::posix {

namespace {

bool exists(const std::string& native) {
    struct stat st;
    return ::lstat(native.c_str(), &st) == 0;
}

char foldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (foldCase(a[i]) != foldCase(b[i])) return false;
    return true;
}

// The entry of `directory` ("" = working directory) equal to `name` ignoring
// letter case, the first in byte order when there are several.
std::optional<std::string> findIgnoringCase(const std::string& directory, std::string_view name) {
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* entry = ::readdir(dir)) {
        std::string_view candidate(entry->d_name);
        if (equalIgnoringCase(candidate, name) && (!found || candidate < *found)) found = std::string(candidate);
    }
    ::closedir(dir);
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

std::string resolveExisting(std::string_view path) {
    std::string native = mapSeparators(path);
    if (native.empty() || exists(native)) return native;

    // Walk the components; `out` always names something that exists (or is
    // the empty prefix of a relative name) until a component is not found.
    std::string out;
    size_t pos = 0;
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
        if (component == "." || component == ".." || exists(candidate)) {
            out = std::move(candidate);
        } else if (auto match = findIgnoringCase(out, component)) {
            out += *match;
        } else {
            out.append(native, pos, std::string::npos);  // the rest as given
            return out;
        }
        pos = end;
    }
    return out;
}

std::string resolveForCreate(std::string_view path) {
    std::string native = mapSeparators(path);
    const size_t slash = native.rfind('/');
    if (slash == std::string::npos) return native;
    std::string out = resolveExisting(std::string_view(native).substr(0, slash + 1));
    out.append(native, slash + 1, std::string::npos);
    return out;
}

}  // namespace platform::posix
