/*
 * Supplies the two nodes that end an evaluator tree: one returns a fixed value, the other reads a
 * field of the source's current record. The field node asks once, when built, whether the field's
 * bytes can be read in place. If so, C fields bypass readField, and fields of any type offer their
 * bytes to fast paths through storedField.
 */
#include "dbfcdx/expr/leaves.h"

namespace dbfcdx::expr {

namespace {

class ConstantNode final : public Node {
public:
    // The base class reads value.type before the body moves the value away.
    explicit ConstantNode(Value value) : Node(value.type) { result_ = std::move(value); }
    const Value& eval() override { return result_; }
    const Value* constant() const override { return &result_; }
};

class FieldNode final : public Node {
public:
    FieldNode(RecordSource& source, int index)
        : Node(fieldValueType(source.fieldDesc(index).type)), source_(source), index_(index) {
        const FieldDesc& d = source.fieldDesc(index);
        // Without stored bytes hasStored_ and text_ stay false, and each read goes through
        // readField.
        if (d.length >= 0 && source.fieldBytes(index, stored_.base, stored_.offset)) {
            stored_.length = size_t(d.length);
            stored_.type = d.type;
            hasStored_ = true;
            // A C field reads as exactly its stored bytes.
            text_ = d.type == 'C';
        }
    }
    const Value& eval() override {
        if (text_) {
            result_.type = ValueType::Character;
            // Trailing blanks are kept: the text has the field's full length.
            result_.str.assign(stored_.bytes(), stored_.length);
        } else {
            source_.readField(index_, result_);
        }
        return result_;
    }
    bool appendText(std::string& out) override {
        if (!text_) return Node::appendText(out);
        out.append(stored_.bytes(), stored_.length);
        return true;
    }
    const StoredField* storedField() const override { return hasStored_ ? &stored_ : nullptr; }

private:
    RecordSource& source_;
    int index_;
    StoredField stored_;
    bool hasStored_ = false;
    bool text_ = false;  // a C field read in place
};

}  // namespace

ValueType fieldValueType(char typeLetter) {
    switch (typeLetter) {
        case 'N': case 'F': case 'I': case 'B': case 'Y': return ValueType::Numeric;
        case 'D': return ValueType::Date;
        case '@': case 'T': return ValueType::Timestamp;
        case 'L': return ValueType::Logical;
        // Any letter not listed above reads as text.
        default: return ValueType::Character;
    }
}

NodePtr makeConstant(Value value) { return std::make_unique<ConstantNode>(std::move(value)); }

NodePtr makeFieldRead(RecordSource& source, int index) { return std::make_unique<FieldNode>(source, index); }

}  // namespace dbfcdx::expr
