// The module's table routines: open with an index tag, lock, append, and
// record-to-map copies.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"

namespace zova {

// Opens directory + table in a new work area of the engine (exclusive when mode contains
// "EXCLUSIVE", else the default mode); with a tag name, makes sure the tag
// exists in the production index (created with keyText when missing) and
// makes it the controlling order. Always true.
bool ABRA(dbfcdx::Engine& engine, std::string_view mode, std::string_view directory, std::string_view table,
          std::string_view alias = {}, std::string_view tagName = {}, std::string_view keyText = {});
// Locks the current record of the area, appends a blank record to it.
void REGLOCK(dbfcdx::WorkArea& area);
void APPENDBLANK(dbfcdx::WorkArea& area);

// Field name (upper-case) -> value, in structure order; keys compared exactly.
class RecordMap {
public:
    dbfcdx::Value* find(std::string_view key);
    dbfcdx::Value& operator[](std::string_view key);  // adds an absent key
    const std::vector<std::pair<std::string, dbfcdx::Value>>& items() const { return items_; }
private:
    std::vector<std::pair<std::string, dbfcdx::Value>> items_;
};
RecordMap SCATTER(dbfcdx::WorkArea& area, std::string_view mode = "get");
void GATHER(dbfcdx::WorkArea& area, RecordMap& map);

}  // namespace zova
