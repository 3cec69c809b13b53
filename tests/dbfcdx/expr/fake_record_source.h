// An in-memory record source for expression tests: a few records whose
// field values the test sets directly, one of them current.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/expr/expression.h"

namespace dbfcdx::testing {

class FakeRecordSource : public RecordSource {
public:
    // Fields of the movement table and a few more kinds:
    // pcod N 6, floja N 4, mfges C 1, mdata D 8, mquant N 10 3, mtipoven C 1,
    // fnumped N 8, mfnum N 8, nome C 10, ativo L 1, fdataref @ 8.
    FakeRecordSource();
    explicit FakeRecordSource(std::vector<FieldDesc> fields);

    // Sets every field of the current record blank and clears its deleted flag.
    void blank();
    // Appends a blank record and makes it current; returns its 0-based index.
    size_t newRow();
    void select(size_t row) { current_ = row; }
    void set(std::string_view name, Value v);
    void setNumber(std::string_view name, double n) { set(name, Value::number(n)); }
    void setChars(std::string_view name, std::string_view s) { set(name, Value::chars(s)); }
    void setDate(std::string_view name, int y, int m, int d) { set(name, Value::ofDate(makeDate(y, m, d))); }
    void setDeleted(bool d) { rows_[current_].deleted = d; }
    void setRecNo(int64_t n) { recNo_ = n; }

    int fieldIndex(std::string_view name) const override;
    const FieldDesc& fieldDesc(int index) const override { return fields_[size_t(index)]; }
    void readField(int index, Value& out) const override;
    bool deleted() const override { return rows_[current_].deleted; }
    int64_t recNo() const override { return recNo_; }

private:
    std::vector<FieldDesc> fields_;
    struct Row {
        std::vector<Value> values;
        bool deleted = false;
    };
    std::vector<Row> rows_;
    size_t current_ = 0;
    int64_t recNo_ = 1;
};

class FakeAliases : public AliasResolver {
public:
    void add(std::string alias, RecordSource& source);  // alias upper-cased
    RecordSource* findAlias(std::string_view alias) override;

private:
    std::map<std::string, RecordSource*> sources_;
};

// Compiles text against source and returns a copy of one evaluation.
Value evalOnce(std::string_view text, RecordSource& source, AliasResolver* aliases = nullptr);

}  // namespace dbfcdx::testing
