#include "zova_divavizurov/chain_layout.h"

#include <string>

#include "base/ascii.h"

namespace zova {

namespace {

// The file's base name (no directory, no extension), lower-case.
std::string baseNameOf(std::string_view file) {
    const size_t slash = file.find_last_of("\\/:");
    std::string name(file.substr(slash == std::string_view::npos ? 0 : slash + 1));
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
    return base::lowerAscii(name);
}

}  // namespace

std::vector<dbfcdx::TagDefinition> programTagsOf(std::string_view tableFile) {
    const std::string base = baseNameOf(tableFile);
    if (base == kBalanceTable) return {{std::string(kBalanceTable), std::string(kBalanceKey), "", false}};
    // Made without a name, so named after the table.
    if (base == kSecondTable)
        return {{std::string(kSecondTable), std::string(kMovementKey), std::string(kMovementFilter), false}};
    return {};
}

}  // namespace zova
