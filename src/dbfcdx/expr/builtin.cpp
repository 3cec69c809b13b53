#include "dbfcdx/expr/builtin.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbfcdx/expr/operators.h"
#include "dbfcdx/expr/stored_text.h"

namespace dbfcdx::expr {

namespace {

using VT = ValueType;

// The texts, exactly as the program gives them.
constexpr std::string_view kMovementFilter =
    "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()";
constexpr std::string_view kMovementKey = "str(pcod,6)+mfges+dtos(mData)";
constexpr std::string_view kBalanceKey = "Str(pcod,6)+str(fLoja,4)";

// Field `name` of the source as stored in its record image, when it is of
// one of the type letters given; nothing otherwise.
std::optional<StoredField> stored(RecordSource& source, std::string_view name, std::string_view types) {
    const int index = source.fieldIndex(name);
    if (index < 0) return std::nullopt;
    const FieldDesc& f = source.fieldDesc(index);
    if (types.find(f.type) == std::string_view::npos || f.length < 1) return std::nullopt;
    StoredField s;
    if (!source.fieldBytes(index, s.base, s.offset)) return std::nullopt;
    s.length = size_t(f.length);
    s.type = f.type;
    return s;
}

// A text test of a C field against a constant, as the operators decide it
// (compareNonExact for = and <>, containment for $); for a one byte field
// looked up in the outcomes for every byte, computed once by that same test.
class TextTest {
public:
    TextTest(const StoredField& field, BinaryOp op, std::string_view constant)
        : field_(field), op_(op), constant_(constant) {
        if (field_.length != 1) return;
        for (int c = 0; c < 256; ++c) {
            const char byte = static_cast<char>(c);
            byteOutcome_[size_t(c)] = decide(std::string_view(&byte, 1));
        }
    }
    bool operator()() const {
        if (field_.length == 1) return byteOutcome_[static_cast<unsigned char>(*field_.bytes())];
        return decide(std::string_view(field_.bytes(), field_.length));
    }

private:
    bool decide(std::string_view text) const {
        switch (op_) {
            case BinaryOp::Contains: return !text.empty() && constant_.find(text) != std::string_view::npos;
            case BinaryOp::Equal: return compareNonExact(text, constant_) == 0;
            default: return compareNonExact(text, constant_) != 0;  // <>
        }
    }
    StoredField field_;
    BinaryOp op_;
    std::string_view constant_;
    std::array<bool, 256> byteOutcome_{};
};

// mFgEs$"SE" .AND. mQuant>0 .AND. (mTipoVen="B" .OR. (mTipoVen<>"C" .AND.
// fNumPed>0 .AND. mfNum<>0)) .AND. !deleted(): with the three numbers' texts
// plain (plainNumberSign), their signs decide the comparisons with 0 as
// ZeroCompareNode decides them, and no operand can fail, so the order of
// evaluation cannot change the outcome.
class MovementFilterNode final : public Node {
public:
    MovementFilterNode(NodePtr general, RecordSource& source, const StoredField& direction,
                       const StoredField& quantity, const StoredField& kind, const StoredField& order,
                       const StoredField& document)
        : Node(VT::Logical),
          general_(std::move(general)),
          source_(source),
          quantity_(quantity),
          order_(order),
          document_(document),
          isExitOrEntry_(direction, BinaryOp::Contains, "SE"),
          isAdjustment_(kind, BinaryOp::Equal, "B"),
          isNotExcluded_(kind, BinaryOp::NotEqual, "C") {
        heightOf(*general_);
    }
    const Value& eval() override {
        int quantity, order, document;
        if (!plainNumberSign(quantity_.bytes(), quantity_.length, quantity) ||
            !plainNumberSign(order_.bytes(), order_.length, order) ||
            !plainNumberSign(document_.bytes(), document_.length, document))
            return general_->eval();
        result_.type = VT::Logical;
        result_.log = isExitOrEntry_() && quantity > 0 &&
                      (isAdjustment_() || (isNotExcluded_() && order > 0 && document != 0)) && !source_.deleted();
        return result_;
    }

private:
    NodePtr general_;
    RecordSource& source_;
    StoredField quantity_, order_, document_;
    TextTest isExitOrEntry_, isAdjustment_, isNotExcluded_;
};

// A key of field texts joined with +, each one STR(field, its width) of a
// whole number field (isPlainInteger: STR gives back the field's bytes),
// the bytes of a C field, or DTOS of a D field (isPlainDtos: DTOS gives back
// the field's bytes). Any other text: the general tree, for the whole key.
class StoredKeyNode final : public Node {
public:
    enum class Part : uint8_t { Str, Chars, Dtos };
    struct Piece {
        StoredField field;
        Part part;
    };
    StoredKeyNode(NodePtr general, std::vector<Piece> pieces) : Node(VT::Character), general_(std::move(general)),
                                                                 pieces_(std::move(pieces)) {
        heightOf(*general_);
    }
    const Value& eval() override {
        for (const Piece& p : pieces_) {
            const char* bytes = p.field.bytes();
            if ((p.part == Part::Str && !isPlainInteger(bytes, p.field.length)) ||
                (p.part == Part::Dtos && !isPlainDtos(bytes)))
                return general_->eval();
        }
        result_.type = VT::Character;
        result_.str.clear();
        for (const Piece& p : pieces_) result_.str.append(p.field.bytes(), p.part == Part::Dtos ? 8 : p.field.length);
        return result_;
    }
    bool appendText(std::string& out) override {
        const Value& v = eval();
        if (v.type != VT::Character) return false;
        out.append(v.str);
        return true;
    }

private:
    NodePtr general_;
    std::vector<Piece> pieces_;
};

// STR(field, width) of a number field stands for its bytes only at the field's own width.
std::optional<StoredField> strField(RecordSource& source, std::string_view name, size_t width) {
    std::optional<StoredField> f = stored(source, name, "NF");
    if (f && f->length != width) return std::nullopt;
    return f;
}

}  // namespace

NodePtr withBuiltin(std::string_view text, RecordSource& source, NodePtr general) {
    if (text == kMovementFilter) {
        const auto direction = stored(source, "mFgEs", "C"), quantity = stored(source, "mQuant", "NF"),
                   kind = stored(source, "mTipoVen", "C"), order = stored(source, "fNumPed", "NF"),
                   document = stored(source, "mfNum", "NF");
        if (direction && quantity && kind && order && document && quantity->length <= 16 && order->length <= 16 &&
            document->length <= 16)
            return std::make_unique<MovementFilterNode>(std::move(general), source, *direction, *quantity, *kind,
                                                        *order, *document);
        return general;
    }
    if (text == kMovementKey) {
        const auto code = strField(source, "pcod", 6), direction = stored(source, "mfges", "C"),
                   when = stored(source, "mData", "D");
        if (code && direction && when && when->length >= 8)
            return std::make_unique<StoredKeyNode>(
                std::move(general), std::vector<StoredKeyNode::Piece>{{*code, StoredKeyNode::Part::Str},
                                                                      {*direction, StoredKeyNode::Part::Chars},
                                                                      {*when, StoredKeyNode::Part::Dtos}});
        return general;
    }
    if (text == kBalanceKey) {
        const auto code = strField(source, "pcod", 6), store = strField(source, "fLoja", 4);
        if (code && store)
            return std::make_unique<StoredKeyNode>(
                std::move(general), std::vector<StoredKeyNode::Piece>{{*code, StoredKeyNode::Part::Str},
                                                                      {*store, StoredKeyNode::Part::Str}});
        return general;
    }
    return general;
}

}  // namespace dbfcdx::expr
