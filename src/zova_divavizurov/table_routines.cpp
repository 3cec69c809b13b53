// The module's table routines over the table engine.
#include "zova_divavizurov/table_routines.h"

#include <string>

#include "base/ascii.h"
#include "dbfcdx/engine.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

using dbfcdx::Value;

bool ABRA(dbfcdx::Engine& engine, std::string_view mode, std::string_view directory, std::string_view table, std::string_view alias,
          std::string_view tagName, std::string_view keyText) {
    ROUTINE("ABRA");
    const std::string name = std::string(directory) + std::string(table);

    dbfcdx::OpenOptions options;
    options.alias = std::string(alias);
    options.mode = mode.find("EXCLUSIVE") != std::string_view::npos ? dbfcdx::OpenMode::Exclusive
                                                                     : dbfcdx::OpenMode::Default;
    options.newArea = true;
    AT_LINE();
    (void)engine.open(name, options);  // refused: the area stays empty, as the callers expect

    if (!tagName.empty()) {
        dbfcdx::WorkArea& area = engine.current();
        // The file test comes first: an existing production index was opened
        // with the table, so only then can the tag position see its tags.
        AT_LINE();
        if (!fileThere(name + std::string(kIndexExtension)) || area.tagPosition(tagName) == 0) {
            // The engine compiles the key text before it touches the index
            // file, so a bad key text ends the run with nothing created.
            AT_LINE();
            area.createTag(name, tagName, keyText, false);
        }
        area.setOrder(tagName);
    }
    return true;
}

void REGLOCK(dbfcdx::WorkArea& area) {
    ROUTINE("REGLOCK");
    AT_LINE();
    (void)area.lockRecord();  // refused: the caller's next write raises "Lock required"
}

void APPENDBLANK(dbfcdx::WorkArea& area) {
    ROUTINE("APPENDBLANK");
    AT_LINE();
    (void)area.appendBlank();  // refused: quiet, netErr() set, as the callers expect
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

RecordMap SCATTER(dbfcdx::WorkArea& area, std::string_view mode) {
    ROUTINE("SCATTER");
    RecordMap map;
    const bool blank = beginsWith(mode, "init") || beginsWith(mode, "blank");
    const auto rows = area.structure();
    for (size_t i = 0; i < rows.size(); ++i) {
        const dbfcdx::StructRow& row = rows[i];
        const std::string key = base::upperAscii(row.name);
        if (!blank) {
            AT_LINE();
            map[key] = area.get(int(i) + 1);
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

void GATHER(dbfcdx::WorkArea& area, RecordMap& map) {
    ROUTINE("GATHER");
    const auto rows = area.structure();
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::string key = base::upperAscii(rows[i].name);
        if (const Value* v = map.find(key)) {
            AT_LINE();
            area.put(int(i) + 1, *v);
        }
    }
}

}  // namespace zova
