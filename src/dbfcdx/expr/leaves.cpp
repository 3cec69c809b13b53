#include "dbfcdx/expr/leaves.h"

namespace dbfcdx::expr {

namespace {

class ConstantNode final : public Node {
public:
    explicit ConstantNode(Value value) : Node(value.type) { result_ = std::move(value); }
    const Value& eval() override { return result_; }
};

class FieldNode final : public Node {
public:
    FieldNode(RecordSource& source, int index)
        : Node(fieldValueType(source.fieldDesc(index).type)), source_(source), index_(index) {}
    const Value& eval() override {
        source_.readField(index_, result_);
        return result_;
    }

private:
    RecordSource& source_;
    int index_;
};

}  // namespace

ValueType fieldValueType(char typeLetter) {
    switch (typeLetter) {
        case 'N': case 'F': case 'I': case 'B': case 'Y': return ValueType::Numeric;
        case 'D': return ValueType::Date;
        case '@': case 'T': return ValueType::Timestamp;
        case 'L': return ValueType::Logical;
        default: return ValueType::Character;
    }
}

NodePtr makeConstant(Value value) { return std::make_unique<ConstantNode>(std::move(value)); }

NodePtr makeFieldRead(RecordSource& source, int index) { return std::make_unique<FieldNode>(source, index); }

}  // namespace dbfcdx::expr
