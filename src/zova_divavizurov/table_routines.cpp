// The module's table routines over the table engine.
#include "zova_divavizurov/table_routines.h"

#include <string>

#include "base/ascii.h"
#include "dbfcdx/engine.h"
#include "zova_divavizurov/engine_calls.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/routine_names.h"
#include "zova_divavizurov/table_schema.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

using dbfcdx::Value;

void openTable(dbfcdx::Engine& engine, std::string_view directory, std::string_view table,
               std::string_view alias, std::string_view tagName, std::string_view keyText, CallSite calledFrom) {
    const RoutineScope frame(routine::kOpenTable, calledFrom);
    const std::string name = std::string(directory) + std::string(table);

    dbfcdx::OpenOptions options;
    options.alias = std::string(alias);
    options.mode = dbfcdx::OpenMode::Default;
    options.newArea = true;
    (void)open(engine, name, options);  // refused: the area stays empty, as the callers expect

    if (!tagName.empty()) {
        dbfcdx::WorkArea& area = engine.current();
        // The file test comes first: an existing production index was opened
        // with the table, so only then can the tag position see its tags.
        if (!fileThere(name + std::string(kIndexExtension)) || tagPosition(area, tagName) == 0) {
            // The engine compiles the key text before it touches the index
            // file, so a bad key text ends the run with nothing created.
            createTag(area, name, tagName, keyText);
        }
        setOrder(area, tagName);
    }
}

void lockCurrentRecord(dbfcdx::WorkArea& area, CallSite calledFrom) {
    const RoutineScope frame(routine::kLockRecord, calledFrom);
    (void)lockRecord(area);  // refused: the caller's next write raises "Lock required"
}

void appendBlankRecord(dbfcdx::WorkArea& area, CallSite calledFrom) {
    const RoutineScope frame(routine::kAppendBlank, calledFrom);
    (void)appendBlank(area);  // refused: quiet, netErr() set, as the callers expect
}

Value* RecordMap::find(std::string_view key) {
    for (auto& item : items_)
        if (item.first == key) return &item.second;
    return nullptr;
}

Value& RecordMap::operator[](std::string_view key) {
    if (Value* v = find(key)) return *v;
    items_.emplace_back(std::string(key), Value{});
    return items_.back().second;
}

RecordMap recordToMap(dbfcdx::WorkArea& area, std::string_view mode, CallSite calledFrom) {
    const RoutineScope frame(routine::kScatter, calledFrom);
    RecordMap map;
    const bool blank = beginsWith(mode, "init") || beginsWith(mode, "blank");
    const auto rows = area.structure();
    for (size_t i = 0; i < rows.size(); ++i) {
        const dbfcdx::StructRow& row = rows[i];
        const std::string key = base::upperAscii(row.name);
        if (!blank) {
            map[key] = area.get(int(i) + 1);  // by position: cannot fail
        } else if (std::string_view("CM").find(row.type) != std::string_view::npos) {
            map[key] = Value::chars(std::string(size_t(row.length), ' '));
        } else if (beginsWith(row.type, "L")) {
            map[key] = Value::logical(false);
        } else if (beginsWith(row.type, "D")) {
            map[key] = Value::ofDate(dbfcdx::Date{});
        } else {
            map[key] = Value::number(0);
        }
    }
    return map;
}

void mapToRecord(dbfcdx::WorkArea& area, RecordMap& map, CallSite calledFrom) {
    const RoutineScope frame(routine::kGather, calledFrom);
    const auto rows = area.structure();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (const Value* v = map.find(base::upperAscii(rows[i].name))) put(area, FieldRef{rows[i].name, int(i) + 1}, *v);
    }
}

}  // namespace zova
