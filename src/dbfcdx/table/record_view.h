// A record image seen as an expression's record source.
//
// The engine points it at whatever image an expression must read: the
// current record of a work area, a blank record past the last one, or the
// original bytes of a changed record (to compute the keys it had).
#pragma once

#include <cstdint>

#include "dbfcdx/expr/expression.h"
#include "dbfcdx/table/dbf_table.h"
#include "dbfcdx/table/field_codec.h"

namespace dbfcdx {

class RecordView final : public RecordSource {
public:
    const DbfTable* table = nullptr;  // null: no table (no fields)
    const char* data = nullptr;       // the record image, deletion flag first
    int64_t recno = 0;
    bool pastEnd = false;             // a blank record past the last one

    void point(const char* image, int64_t n, bool past) {
        data = image;
        recno = n;
        pastEnd = past;
    }

    int fieldIndex(std::string_view name) const override { return table ? table->fieldIndex(name) : -1; }
    const FieldDesc& fieldDesc(int index) const override { return table->fields()[size_t(index)]; }
    void readField(int index, Value& out) const override {
        fields::readValue(table->fields()[size_t(index)], data + table->offsets()[size_t(index)], out);
    }
    bool deleted() const override { return !pastEnd && data && data[0] == '*'; }
    int64_t recNo() const override { return recno; }
    bool fieldBytes(int index, const char* const*& base, size_t& offset) const override {
        if (!table) return false;
        base = &data;
        offset = size_t(table->offsets()[size_t(index)]);
        return true;
    }
};

}  // namespace dbfcdx
