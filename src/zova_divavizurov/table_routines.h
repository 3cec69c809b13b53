// The module's table routines: open with an index tag, lock, append, and
// record-to-map copies. Each opens its routine frame (routine_names.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"
#include "zova_divavizurov/routine_stack.h"

namespace zova {

// Opens directory + table in a new work area of the engine, in the default
// mode, under `alias`; with a tag name, makes
// sure the tag exists in the production index (created with keyText when
// missing) and makes it the controlling order. A refused open is quiet: the
// area stays empty, and what the caller does with it next fails.
void openTable(dbfcdx::Engine& engine, std::string_view directory, std::string_view table,
               std::string_view alias, std::string_view tagName = {}, std::string_view keyText = {},
               CallSite calledFrom = CallSite::current());
// Locks the current record of the area; a refused lock is quiet (the
// caller's next write raises "Lock required").
void lockCurrentRecord(dbfcdx::WorkArea& area, CallSite calledFrom = CallSite::current());
// Appends a blank record to the area; a refused append is quiet (netErr set).
void appendBlankRecord(dbfcdx::WorkArea& area, CallSite calledFrom = CallSite::current());

// The record-to-map copies of the chain's other programs' toolkit: nothing
// in this program calls them; they are kept for those programs.
// Field name (upper-case) -> value, in structure order; keys compared exactly.
class RecordMap {
public:
    dbfcdx::Value* find(std::string_view key);
    dbfcdx::Value& operator[](std::string_view key);  // adds an absent key
    const std::vector<std::pair<std::string, dbfcdx::Value>>& items() const { return items_; }
private:
    std::vector<std::pair<std::string, dbfcdx::Value>> items_;
};
// The current record ("get"), or blank values for a new one ("init" or "blank").
RecordMap recordToMap(dbfcdx::WorkArea& area, std::string_view mode = "get", CallSite calledFrom = CallSite::current());
// The map's values into the fields of the same names.
void mapToRecord(dbfcdx::WorkArea& area, RecordMap& map, CallSite calledFrom = CallSite::current());

}  // namespace zova
