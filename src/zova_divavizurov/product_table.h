// A store's product table: read by the stock snapshot job (exclusively for
// stores other than the head office, which shares it with its own programs).
#pragma once

#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/table_schema.h"

namespace zova {

constexpr std::string_view kProductTable = "se_prod";

// The fields the stock snapshot job reads.
namespace product {
enum Field : size_t {
    Code,        // pcod
    Stock,       // peatual
    Registered,  // pdatacad
    kCount
};
}  // namespace product

inline constexpr FieldUses<product::kCount> kProductFields = {{
    {"pcod", kNumberTypes},
    {"peatual", kNumberTypes},
    {"pdatacad", kDateTypes},
}};
static_assert(everyFieldNamed(kProductFields));

// The chain's layout of the table (with the product's name, which the
// program does not read), as the sample chains and the tests create it.
std::vector<dbfcdx::FieldDesc> productStructure();

}  // namespace zova
