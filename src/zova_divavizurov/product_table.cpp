/*
 * Gives the layout for creating a product table; pnome is spelled out because kProductFields has
 * no entry for it.
 */
#include "zova_divavizurov/product_table.h"

#include <string>

namespace zova {

std::vector<dbfcdx::FieldDesc> productStructure() {
    return {{std::string(kProductFields[product::Code].name), 'N', 6, 0},
            {"pnome", 'C', 30, 0},
            {std::string(kProductFields[product::Stock].name), 'N', 12, 3},
            {std::string(kProductFields[product::Registered].name), 'D', 8, 0}};
}

}  // namespace zova
