/*
 * Builds the table's field list by walking kBalanceFields in enum order, so a descriptor's index
 * in the result equals its balance::Field value.
 */
#include "zova_divavizurov/balance_table.h"

#include <string>

namespace zova {

std::vector<dbfcdx::FieldDesc> balanceStructure() {
    std::vector<dbfcdx::FieldDesc> fields;
    for (size_t f = 0; f < balance::kCount; ++f) {
        const std::string name(kBalanceFields[f].name);
        switch (f) {
        case balance::Code: fields.push_back({name, 'N', 6, 0}); break;
        case balance::Store: fields.push_back({name, 'N', 4, 0}); break;
        case balance::Registered:
        case balance::Purchased: fields.push_back({name, 'D', 8, 0}); break;
        case balance::Stamp: fields.push_back({name, '@', 8, 0}); break;
        case balance::Trend: fields.push_back({name, 'C', 1, 0}); break;
        // A field added to the enum without its own case lands here as a number, so a new date or
        // text field needs one.
        default: fields.push_back({name, 'N', 12, 3}); break;  // stock and totals
        }
    }
    return fields;
}

}  // namespace zova
