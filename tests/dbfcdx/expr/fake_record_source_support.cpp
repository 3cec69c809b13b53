/*
 * Serves expressions from memory: each row holds one Value per field, in the order of the field
 * list, and reads, writes and the deleted flag act on the current row. Field names and aliases are
 * upper-cased on lookup, so their case in a test doesn't matter. A test sets values first and then
 * calls evalOnce, which compiles the text anew on each call.
 */
#include "fake_record_source.h"

#include <cctype>
#include <stdexcept>

namespace dbfcdx::testing {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Character fields become blanks over their full length, so an unset NOME reads as ten spaces and
// not as an empty string.
Value blankOf(const FieldDesc& f) {
    switch (f.type) {
        case 'N': case 'F': case 'I': return Value::number(0);
        case 'D': return Value::ofDate(Date{});
        case '@': return Value::ofTimestamp(Timestamp{});
        case 'L': return Value::logical(false);
        default: return Value::chars(std::string(size_t(f.length), ' '));
    }
}

}  // namespace

FakeRecordSource::FakeRecordSource()
    : FakeRecordSource({{"PCOD", 'N', 6, 0},     {"FLOJA", 'N', 4, 0},    {"MFGES", 'C', 1, 0},
                        {"MDATA", 'D', 8, 0},    {"MQUANT", 'N', 10, 3},  {"MTIPOVEN", 'C', 1, 0},
                        {"FNUMPED", 'N', 8, 0},  {"MFNUM", 'N', 8, 0},    {"NOME", 'C', 10, 0},
                        {"ATIVO", 'L', 1, 0},    {"FDATAREF", '@', 8, 0}}) {}

// The first row is added here, so current_ refers to an existing row from the start.
FakeRecordSource::FakeRecordSource(std::vector<FieldDesc> fields) : fields_(std::move(fields)) { newRow(); }

void FakeRecordSource::blank() {
    Row& row = rows_[current_];
    row.values.clear();
    for (const FieldDesc& f : fields_) row.values.push_back(blankOf(f));
    row.deleted = false;
}

size_t FakeRecordSource::newRow() {
    rows_.emplace_back();
    // Must come before blank(), which fills whichever row is current.
    current_ = rows_.size() - 1;
    blank();
    return current_;
}

// The value is stored as given: neither its type nor its length is checked against the field.
void FakeRecordSource::set(std::string_view name, Value v) {
    int i = fieldIndex(name);
    if (i < 0) throw std::invalid_argument("no field " + std::string(name));
    rows_[current_].values[size_t(i)] = std::move(v);
}

// Upper-cases the argument alone, so a custom field list must hold upper-case names to be found.
int FakeRecordSource::fieldIndex(std::string_view name) const {
    std::string u = upper(name);
    for (size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].name == u) return int(i);
    return -1;
}

void FakeRecordSource::readField(int index, Value& out) const {
    const Value& v = rows_[current_].values[size_t(index)];
    out.type = v.type;
    out.str.assign(v.str);  // reuses out's capacity, as a table's field read does
    out.num = v.num;
    out.date = v.date;
    out.ts = v.ts;
    out.log = v.log;
}

// Keeps a pointer, so the source must outlive the resolver; adding the same alias again replaces
// the earlier source.
void FakeAliases::add(std::string alias, RecordSource& source) { sources_[upper(alias)] = &source; }

RecordSource* FakeAliases::findAlias(std::string_view alias) {
    auto it = sources_.find(upper(alias));
    return it == sources_.end() ? nullptr : it->second;
}

Value evalOnce(std::string_view text, RecordSource& source, AliasResolver* aliases) {
    auto e = Expression::compile(text, source, aliases);
    return e->evaluate();
}

}  // namespace dbfcdx::testing
