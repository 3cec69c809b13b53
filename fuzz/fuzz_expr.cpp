// Fuzzes the expression compiler and evaluator: index key and FOR texts come
// from index files other programs wrote, so any bytes may reach compile().
//
// Input: expression text, then optionally a NUL byte and the bytes of the
// current record (each field takes its share in structure order; missing
// bytes read as zero). The record is also reachable as alias "B".
//
// Only RuntimeError may leave compile() and evaluate(); anything else, a
// crash or a sanitizer report is a fault. A compiled expression must give a
// value of its announced type, and the same value when evaluated again.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "dbfcdx/error.h"
#include "dbfcdx/expr/expression.h"

namespace {

using namespace dbfcdx;

class BytesRecord : public RecordSource {
public:
    BytesRecord()
        : fields_{{"NAME", 'C', 10, 0}, {"FLAG", 'C', 1, 0},  {"QTY", 'N', 10, 3},   {"CODE", 'N', 6, 0},
                  {"DAY", 'D', 8, 0},   {"OK", 'L', 1, 0},    {"STAMP", '@', 8, 0}, {"PRICE", 'F', 12, 2}} {}

    void load(std::string_view bytes, bool deleted, int64_t recNo) {
        record_.assign(bytes.substr(0, kRecordBytes));
        record_.resize(kRecordBytes, '\0');
        deleted_ = deleted;
        recNo_ = recNo;
    }

    int fieldIndex(std::string_view name) const override {
        for (size_t i = 0; i < fields_.size(); ++i) {
            const std::string& f = fields_[i].name;
            if (f.size() != name.size()) continue;
            bool same = true;
            for (size_t k = 0; k < f.size() && same; ++k) same = f[k] == base::upperAscii(name[k]);
            if (same) return int(i);
        }
        return -1;
    }
    const FieldDesc& fieldDesc(int index) const override { return fields_[size_t(index)]; }
    bool deleted() const override { return deleted_; }
    int64_t recNo() const override { return recNo_; }

    void readField(int index, Value& out) const override {
        const FieldDesc& f = fields_[size_t(index)];
        const char* p = record_.data() + offset(index);
        switch (f.type) {
            case 'C':
                out.type = ValueType::Character;
                out.str.assign(p, size_t(f.length));
                return;
            case 'N':
            case 'F': {  // any finite double: a numeric field decodes to one
                double d;
                std::memcpy(&d, p, sizeof d);
                out.type = ValueType::Numeric;
                out.num = std::isfinite(d) ? d : 0;
                return;
            }
            case 'D':
                out.type = ValueType::Date;
                out.date = parseDtos(std::string_view(p, 8));
                return;
            case 'L':
                out.type = ValueType::Logical;
                out.log = *p == 'T' || *p == 't' || *p == 'Y' || *p == 'y';
                return;
            default: {  // '@': Julian day and milliseconds as stored, any bits
                int32_t jd, ms;
                std::memcpy(&jd, p, 4);
                std::memcpy(&ms, p + 4, 4);
                out.type = ValueType::Timestamp;
                out.ts = Timestamp{jd, ms};
                return;
            }
        }
    }

private:
    static constexpr size_t kRecordBytes = 10 + 1 + 8 + 8 + 8 + 1 + 8 + 8;
    // Bytes a field takes in the record: C its length, L one, others eight.
    size_t width(int index) const {
        const FieldDesc& f = fields_[size_t(index)];
        return f.type == 'C' ? size_t(f.length) : f.type == 'L' ? 1 : 8;
    }
    size_t offset(int index) const {
        size_t at = 0;
        for (int i = 0; i < index; ++i) at += width(i);
        return at;
    }

    std::vector<FieldDesc> fields_;
    std::string record_;
    bool deleted_ = false;
    int64_t recNo_ = 1;
};

class OneAlias : public AliasResolver {
public:
    explicit OneAlias(RecordSource& source) : source_(source) {}
    RecordSource* findAlias(std::string_view alias) override {
        return alias.size() == 1 && (alias[0] == 'B' || alias[0] == 'b') ? &source_ : nullptr;
    }

private:
    RecordSource& source_;
};

bool sameValue(const Value& a, const Value& b) {
    if (a.type != b.type) return false;
    switch (a.type) {
        case ValueType::Nil: return true;
        case ValueType::Character: return a.str == b.str;
        case ValueType::Numeric: return a.num == b.num || (std::isnan(a.num) && std::isnan(b.num));
        case ValueType::Date: return a.date == b.date;
        case ValueType::Timestamp: return a.ts == b.ts;
        case ValueType::Logical: return a.log == b.log;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string_view text = input.substr(0, nul);
    const std::string_view record = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    BytesRecord source;
    source.load(record, !record.empty() && (record[0] & 1), int64_t(record.size()));
    OneAlias aliases(source);

    std::unique_ptr<Expression> expression;
    try {
        expression = Expression::compile(text, source, &aliases);
    } catch (const RuntimeError&) {
        return 0;
    }
    if (!expression) std::abort();  // compile either throws or gives an expression
    if (expression->text() != text) std::abort();

    try {
        const Value first = expression->evaluate();
        const ValueType announced = expression->resultType();
        if (announced != ValueType::Nil && announced != first.type) std::abort();
        if (!sameValue(first, expression->evaluate())) std::abort();
        if (first.type == ValueType::Logical && expression->evaluateLogical() != first.log) std::abort();
    } catch (const RuntimeError&) {
    }
    return 0;
}
