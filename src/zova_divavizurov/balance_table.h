// The central balance table: one row per product and store, ordered by its
// tag on the product code right-aligned in 6, then the store number
// right-aligned in 4.
#pragma once

#include <string_view>

namespace zova {

constexpr std::string_view kBalanceTable = "se_prdlj";  // also its tag's name
constexpr std::string_view kBalanceKey = "Str(pcod,6)+str(fLoja,4)";
constexpr int kProductKeyWidth = 6;
constexpr int kStoreKeyWidth = 4;

}  // namespace zova
