/*
 * Splits file names into directory, base name and extension by text alone, without touching the
 * disk, and tests alias spelling. The other name functions build on directoryLength, so a dot in a
 * directory is not taken for an extension.
 */
#include "dbfcdx/table/file_names.h"

#include "base/ascii.h"

namespace dbfcdx::names {

namespace {
bool isDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

size_t directoryLength(std::string_view name) {
    const size_t pos = name.find_last_of("\\/:");
    return pos == std::string_view::npos ? 0 : pos + 1;
}

bool hasExtension(std::string_view name) {
    return name.substr(directoryLength(name)).find('.') != std::string_view::npos;
}

std::string withDefaultExtension(std::string_view name, std::string_view ext) {
    std::string out(name);
    if (!hasExtension(name)) out += ext;
    return out;
}

std::string_view withoutExtension(std::string_view name) {
    const size_t dir = directoryLength(name);
    const size_t dot = name.substr(dir).rfind('.');
    // Only the last dot counts: "a.b.dbf" becomes "a.b".
    return dot == std::string_view::npos ? name : name.substr(0, dir + dot);
}

std::string_view baseName(std::string_view name) {
    // The directory length of the full name still fits, since withoutExtension cuts only behind
    // it.
    return withoutExtension(name).substr(directoryLength(name));
}

bool validAlias(std::string_view alias) {
    if (alias.empty() || !(base::isAsciiLetter(alias[0]) || alias[0] == '_')) return false;
    for (char c : alias)
        if (!(base::isAsciiLetter(c) || isDigit(c) || c == '_')) return false;
    return true;
}

bool reservedAlias(std::string_view alias) {
    if (alias.size() != 1) return false;
    const char c = base::upperAscii(alias[0]);
    return (c >= 'A' && c <= 'K') || c == 'M';
}

}  // namespace dbfcdx::names
