// A field of a table looked up by name once, for the jobs' loops over many
// records. A position of 0 means the table has no such field; using it then
// goes through the name, which raises the engine's "Variable does not exist"
// as a by-name access would.
#pragma once

#include <string_view>

#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"

namespace zova {

struct FieldRef {
    const char* name;
    int pos = 0;
};

inline FieldRef lookUpField(dbfcdx::WorkArea& area, const char* name) { return FieldRef{name, area.fieldPos(name)}; }

inline double number(dbfcdx::WorkArea& area, const FieldRef& f) {
    return f.pos ? area.getNumber(f.pos) : area.get(std::string_view(f.name)).num;
}
inline std::string_view chars(dbfcdx::WorkArea& area, const FieldRef& f) {
    if (f.pos == 0) area.get(std::string_view(f.name));  // raises
    return area.getChars(f.pos);
}
inline dbfcdx::Date date(dbfcdx::WorkArea& area, const FieldRef& f) {
    return f.pos ? area.getDate(f.pos) : area.get(std::string_view(f.name)).date;
}
inline void put(dbfcdx::WorkArea& area, const FieldRef& f, const dbfcdx::Value& v) {
    if (f.pos)
        area.put(f.pos, v);
    else
        area.put(std::string_view(f.name), v);
}

}  // namespace zova
