#include "zova_divavizurov/chain_layout.h"

namespace zova {

bool registryListsStore(double number, std::string_view directory, const std::vector<Store>& listedBefore) {
    if (!(number > 0) || directory.empty()) return false;
    for (const Store& s : listedBefore)
        if (double(s.number) == number) return false;
    return true;
}

}  // namespace zova
