/*
 * Builds the field list of a new run log on the first call and hands every caller that same list
 * by reference.
 */
#include "zova_divavizurov/log_table.h"

#include <string>

namespace zova {

const std::vector<dbfcdx::FieldDesc>& logFields() {
    // Static storage keeps the returned reference valid after the call; a plain local would leave
    // it dangling.
    static const std::vector<dbfcdx::FieldDesc> fields = {
        {std::string(kLogStoreField), 'I', 4, 0},       {std::string(kLogDirectoryField), 'C', 20, 0},
        {std::string(kLogTableField), 'C', 10, 0},      {std::string(kLogTableStampField), '@', 8, 0},
        {"situacao", 'C', 10, 0},                       {std::string(kLogOpenedField), '@', 8, 0},
        {std::string(kLogClosedField), '@', 8, 0},      {std::string(kLogRecordsField), 'I', 4, 0},
        {std::string(kLogAddedField), 'I', 4, 0},       {std::string(kLogUpdatedField), 'I', 4, 0},
    };
    return fields;
}

}  // namespace zova
