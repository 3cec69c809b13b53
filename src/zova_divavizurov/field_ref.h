// A field of a table looked up by name once, for the jobs' loops over many
// records. A position of 0 means the table has no such field; using it then
// goes through the name, which raises the engine's "Variable does not exist"
// as a by-name access would. Writes go through engine_calls.h.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/table_schema.h"

namespace zova {

struct FieldRef {
    std::string_view name;
    int pos = 0;
};

// A table's fields as its module lists them, looked up in one open table
// (or in none: every position 0), indexed by the module's field enumeration.
template <size_t N>
class TableFields {
public:
    explicit TableFields(const FieldUses<N>& uses) {
        for (size_t f = 0; f < N; ++f) refs_[f] = FieldRef{uses[f].name, 0};
    }
    TableFields(const FieldUses<N>& uses, dbfcdx::WorkArea& area) {
        for (size_t f = 0; f < N; ++f) refs_[f] = FieldRef{uses[f].name, area.fieldPos(uses[f].name)};
    }
    const FieldRef& operator[](size_t f) const { return refs_[f]; }

private:
    std::array<FieldRef, N> refs_;
};

// Reads of the current record. By position they cannot fail; by name (the
// table has no such field) they mark the call in the routine trace and raise.
inline double number(dbfcdx::WorkArea& area, const FieldRef& f, CallSite at = CallSite::current()) {
    if (f.pos) return area.getNumber(f.pos);
    markCallSite(at);
    return area.get(f.name).num;
}
inline std::string_view chars(dbfcdx::WorkArea& area, const FieldRef& f, CallSite at = CallSite::current()) {
    if (f.pos == 0) {
        markCallSite(at);
        area.get(f.name);  // raises
    }
    return area.getChars(f.pos);
}
inline dbfcdx::Date date(dbfcdx::WorkArea& area, const FieldRef& f, CallSite at = CallSite::current()) {
    if (f.pos) return area.getDate(f.pos);
    markCallSite(at);
    return area.get(f.name).date;
}

}  // namespace zova
