// How a table module describes a table: its files' extensions, and the
// fields the program reads or writes in it with the field types it can use.
// Each table the program touches has one module that owns its names and
// fields (registry.h, log_table.h, balance_table.h, product_table.h,
// movement_tables.h); the jobs look their fields up through it, and the
// chain check requires exactly those fields.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace zova {

// The extensions of a table and of its production index.
inline constexpr std::string_view kTableExtension = ".dbf";
inline constexpr std::string_view kIndexExtension = ".cdx";

// The field types a use can take, as DBF type letters.
inline constexpr std::string_view kNumberTypes = "NFIBY";
inline constexpr std::string_view kDateTypes = "D";
inline constexpr std::string_view kTimestampTypes = "@T";
inline constexpr std::string_view kCharTypes = "C";

// A field the program reads or writes, by name, and the types it can use.
struct FieldUse {
    std::string_view name;
    std::string_view types;
};

// A table's fields as the program uses them, indexed by the table's field
// enumeration (whose last member counts them).
template <size_t N>
using FieldUses = std::array<FieldUse, N>;

// True when every field of a list has a name and types: a member added to a
// table's enumeration without its entry in the list fails to compile.
template <size_t N>
constexpr bool everyFieldNamed(const FieldUses<N>& uses) {
    for (const FieldUse& u : uses)
        if (u.name.empty() || u.types.empty()) return false;
    return true;
}

}  // namespace zova
