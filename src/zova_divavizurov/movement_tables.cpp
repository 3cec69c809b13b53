/*
 * Both lists take their field names from kMovementFields, so the copy into the work table and a
 * newly created movement table agree on them.
 */
#include "zova_divavizurov/movement_tables.h"

namespace zova {

std::vector<std::string> copiedMovementFields() {
    std::vector<std::string> names;
    // kCopied is 6, so the loop stops before fNumPed and mfNum, which the job does not copy.
    for (size_t f = 0; f < movement::kCopied; ++f) names.emplace_back(kMovementFields[f].name);
    return names;
}

std::vector<dbfcdx::FieldDesc> movementStructure() {
    const auto name = [](movement::Field f) { return std::string(kMovementFields[f].name); };
    return {{name(movement::Code), 'N', 6, 0},        {name(movement::Direction), 'C', 1, 0},
            {name(movement::Quantity), 'N', 12, 3},   {name(movement::Date), 'D', 8, 0},
            {name(movement::Kind), 'C', 1, 0},        {name(movement::Counterpart), 'N', 6, 0},
            {name(movement::Order), 'N', 8, 0},       {name(movement::Document), 'N', 8, 0}};
}

}  // namespace zova
