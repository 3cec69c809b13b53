#include "dbfcdx/expr/builtin.h"

#include <array>
#include <cstring>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbfcdx/expr/functions.h"
#include "dbfcdx/expr/lexer.h"
#include "dbfcdx/expr/operators.h"
#include "dbfcdx/expr/parser.h"
#include "dbfcdx/expr/stored_text.h"
#include "dbfcdx/short_bytes.h"

namespace dbfcdx::expr {

namespace {

using VT = ValueType;
using TK = TokenKind;

// Longest number field whose sign plainNumberSign reads.
constexpr size_t kMaxSignedWidth = 16;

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

// Whether the name token calls that function, as the compiler resolves
// names (letter case and abbreviations alike).
bool calls(const Token& name, std::string_view function) {
    const FunctionInfo* f = findFunction(name.text);
    return f && f == findFunction(function);
}

// ---- Keys: field texts joined with + ----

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
        size_t width() const { return part == Part::Dtos ? 8 : field.length; }
    };
    StoredKeyNode(NodePtr general, std::vector<Piece> pieces) : Node(VT::Character), general_(std::move(general)) {
        heightOf(*general_);
        // The bytes to copy as runs, a piece merged into the run before it
        // when it follows it in the record; the texts to check apart.
        for (const Piece& p : pieces) {
            if (p.part == Part::Str) integers_.push_back(p.field);
            if (p.part == Part::Dtos) dates_.push_back(p.field);
            const size_t n = p.width();
            if (!runs_.empty() && runs_.back().base == p.field.base &&
                runs_.back().from + runs_.back().length == p.field.offset)
                runs_.back().length += n;
            else
                runs_.push_back({p.field.base, p.field.offset, width_, n});
            width_ += n;
        }
    }
    const Value& eval() override {
        result_.type = VT::Character;
        result_.str.resize(width_);
        if (!writeText(result_.str.data(), width_)) return general_->eval();
        return result_;
    }
    bool appendText(std::string& out) override {
        const Value& v = eval();
        if (v.type != VT::Character) return false;
        out.append(v.str);
        return true;
    }
    bool writeText(char* out, size_t length) override {
        if (length != width_) return false;
        for (const StoredField& f : integers_)
            if (!isPlainInteger(f.bytes(), f.length)) return false;
        for (const StoredField& f : dates_)
            if (!plainDate(f.bytes())) return false;
        for (const Run& r : runs_) copyShort(out + r.to, *r.base + r.from, r.length);
        return true;
    }

private:
    // Bytes of the record copied to the key as they are.
    struct Run {
        const char* const* base;
        size_t from, to, length;
    };

    // isPlainDtos, remembering the last text found plain: the records of a
    // table come in runs of one date.
    bool plainDate(const char* bytes) {
        uint64_t w;
        std::memcpy(&w, bytes, 8);
        if (w == lastPlainDate_) return true;  // never 0: that is no date's text
        if (!isPlainDtos(bytes)) return false;
        lastPlainDate_ = w;
        return true;
    }

    NodePtr general_;
    std::vector<StoredField> integers_;  // STR pieces: plain integer texts
    std::vector<StoredField> dates_;     // DTOS pieces: plain dates
    std::vector<Run> runs_;
    size_t width_ = 0;  // the key's bytes: the pieces' widths
    uint64_t lastPlainDate_ = 0;
};

// The pieces of a key text of that shape: piece (+ piece)*, a piece being
// STR(<N or F field>, <its width>), <C field> or DTOS(<D field>), without
// parentheses around anything. Nothing for any other text.
std::optional<std::vector<StoredKeyNode::Piece>> keyPieces(const std::vector<Token>& t, RecordSource& source) {
    using Part = StoredKeyNode::Part;
    std::vector<StoredKeyNode::Piece> pieces;
    size_t i = 0;
    for (;;) {
        if (t[i].kind != TK::Name) return std::nullopt;
        const Token& name = t[i];
        if (t[i + 1].kind == TK::LeftParen) {
            if (t[i + 2].kind != TK::Name) return std::nullopt;
            const Token& arg = t[i + 2];
            if (calls(name, "STR") && t[i + 3].kind == TK::Comma && t[i + 4].kind == TK::Number &&
                t[i + 5].kind == TK::RightParen) {
                // STR stands for the field's bytes only at the field's own width.
                const auto f = stored(source, arg.text, "NF");
                if (!f || double(f->length) != t[i + 4].number) return std::nullopt;
                pieces.push_back({*f, Part::Str});
                i += 6;
            } else if (calls(name, "DTOS") && t[i + 3].kind == TK::RightParen) {
                const auto f = stored(source, arg.text, "D");
                if (!f || f->length < 8) return std::nullopt;
                pieces.push_back({*f, Part::Dtos});
                i += 4;
            } else {
                return std::nullopt;
            }
        } else {
            if (t[i + 1].kind == TK::Arrow) return std::nullopt;
            const auto f = stored(source, name.text, "C");
            if (!f) return std::nullopt;
            pieces.push_back({*f, Part::Chars});
            i += 1;
        }
        if (t[i].kind == TK::End) return pieces;
        if (t[i].kind != TK::Plus) return std::nullopt;
        ++i;
    }
}

// ---- Conditions: .AND., .OR. and .NOT. over field tests ----

// A text test of a C field against a constant, as the operators decide it;
// for a one byte field looked up in the outcomes for every byte, computed
// once by that same test.
class TextTest {
public:
    TextTest(const StoredField& field, BinaryOp op, std::string constant, bool fieldLeft)
        : field_(field), op_(op), constant_(std::move(constant)), fieldLeft_(fieldLeft) {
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
    // For a one byte field: the outcome for every byte; null otherwise.
    const bool* byteOutcomes() const { return field_.length == 1 ? byteOutcome_.data() : nullptr; }
    const StoredField& field() const { return field_; }

private:
    bool decide(std::string_view text) const {
        return fieldLeft_ ? textTest(op_, text, constant_) : textTest(op_, constant_, text);
    }
    StoredField field_;
    BinaryOp op_;
    std::string constant_;
    bool fieldLeft_;
    std::array<bool, 256> byteOutcome_{};
};

// A condition whose every comparison is of a field with a constant: a C
// field against a text (= == <> < <= > >=, or $ either way round), an N or
// F field against the number 0 (any comparison), and deleted(). No such
// test can fail and none has an effect, so the outcome is that of the
// tests taken in any order, each only when the ones before have not
// decided, as .AND. and .OR. take them. A plain number text
// (plainNumberSign) gives its sign, which decides a comparison with 0 as
// the general tree decides it; a record whose number text, once needed, is
// not plain goes to the general tree whole.
//
// The tree is laid out as a decision graph: each test names the test to
// take next for each of its outcomes, or the outcome. A test of a one byte
// field names it for every byte value, following at once the tests of the
// same byte it leads to (their outcome for that byte is known).
class ConditionNode final : public Node {
public:
    // The tree as read from the text.
    enum class Kind : uint8_t { And, Or, Not, Text, Sign, Deleted };
    struct Step {
        Kind kind;
        uint16_t a = 0, b = 0;  // And, Or: the operands' steps; Not: a. Text: the test; Sign: the number
        BinaryOp op = BinaryOp::Equal;  // Sign: the comparison, field on the left
    };
    // A number field compared with 0.
    struct Number {
        StoredField field;
        LaidOutNumberSign laidOut;
    };
    ConditionNode(NodePtr general, RecordSource& source, const std::vector<Step>& steps, std::vector<TextTest> texts,
                  std::vector<Number> numbers, uint16_t root)
        : Node(VT::Logical),
          general_(std::move(general)),
          source_(source),
          texts_(std::move(texts)),
          numbers_(std::move(numbers)) {
        heightOf(*general_);
        entry_ = layOut(steps, root, kHolds, kFails);
        joinByteTests();
    }
    const Value& eval() override {
        const Test* const tests = tests_.data();
        int at = entry_;
        while (at >= 0) {
            const Test& t = tests[at];
            // The kinds by how often conditions have them (a jump table costs more).
            if (t.kind == TestKind::TextByte) {
                at = t.byByte[static_cast<unsigned char>(*t.field.bytes())];
            } else if (t.kind == TestKind::Sign) {
                const char* bytes = t.field.bytes();
                int sign;
                if (!t.laidOut.sign(bytes, sign) && !plainNumberSign(bytes, t.field.length, sign))
                    return general_->eval();
                at = t.bySign[sign + 1];
            } else if (t.kind == TestKind::Deleted) {
                at = source_.deleted() ? t.ifHolds : t.ifFails;
            } else {
                at = (*t.text)() ? t.ifHolds : t.ifFails;
            }
        }
        result_.type = VT::Logical;
        result_.log = at == kHolds;
        return result_;
    }

private:
    static constexpr int16_t kHolds = -1, kFails = -2;  // outcomes, as targets
    enum class TestKind : uint8_t { TextByte, Text, Sign, Deleted };
    struct Test {
        TestKind kind = TestKind::Deleted;
        int16_t bySign[3] = {};  // Sign: the target for the signs -1, 0, 1
        int16_t ifHolds = kHolds, ifFails = kFails;
        StoredField field;               // TextByte, Sign: the field read
        LaidOutNumberSign laidOut;       // Sign: the field's usual text
        const int16_t* byByte = nullptr;  // TextByte: the target for every byte
        const TextTest* text = nullptr;   // TextByte, Text: the test
    };

    // The tests of step `at`, entered at the returned target, going on to
    // `holds` or `fails` by the step's outcome.
    int16_t layOut(const std::vector<Step>& steps, uint16_t at, int16_t holds, int16_t fails) {
        const Step& s = steps[at];
        switch (s.kind) {
            case Kind::And: return layOut(steps, s.a, layOut(steps, s.b, holds, fails), fails);
            case Kind::Or: return layOut(steps, s.a, holds, layOut(steps, s.b, holds, fails));
            case Kind::Not: return layOut(steps, s.a, fails, holds);
            default: break;
        }
        Test t;
        if (s.kind == Kind::Text) {
            const TextTest& text = texts_[s.a];
            t.kind = text.byteOutcomes() ? TestKind::TextByte : TestKind::Text;
            t.field = text.field();
            t.text = &text;
        } else if (s.kind == Kind::Sign) {
            t.kind = TestKind::Sign;
            t.field = numbers_[s.a].field;
            t.laidOut = numbers_[s.a].laidOut;
            for (int sign = -1; sign <= 1; ++sign) t.bySign[sign + 1] = comparisonOutcome(s.op, sign) ? holds : fails;
        }
        t.ifHolds = holds;
        t.ifFails = fails;
        tests_.push_back(t);
        return int16_t(tests_.size() - 1);
    }

    // Every byte test's target for each byte value, through the tests of the
    // same field it leads to.
    void joinByteTests() {
        byteTargets_.resize(tests_.size());
        const auto sameByte = [&](int16_t at, const Test& t) {
            return at >= 0 && tests_[size_t(at)].kind == TestKind::TextByte &&
                   tests_[size_t(at)].field.base == t.field.base && tests_[size_t(at)].field.offset == t.field.offset;
        };
        const auto direct = [&](const Test& t, int b) { return t.text->byteOutcomes()[b] ? t.ifHolds : t.ifFails; };
        for (size_t i = 0; i < tests_.size(); ++i) {
            const Test& t = tests_[i];
            if (t.kind != TestKind::TextByte) continue;
            for (int b = 0; b < 256; ++b) {
                int16_t at = direct(t, b);
                while (sameByte(at, t)) at = direct(tests_[size_t(at)], b);  // a target is laid out before: no cycle
                byteTargets_[i][size_t(b)] = at;
            }
        }
        for (size_t i = 0; i < tests_.size(); ++i) tests_[i].byByte = byteTargets_[i].data();
    }

    NodePtr general_;
    RecordSource& source_;
    std::vector<TextTest> texts_;
    std::vector<Number> numbers_;
    std::vector<Test> tests_;
    std::vector<std::array<int16_t, 256>> byteTargets_;  // per test (used by byte tests)
    int16_t entry_ = kFails;
};

// Reads a condition text of the shape ConditionNode takes, with the
// compiler's precedence (.OR. below .AND. below .NOT. below the
// comparisons). Any token it does not expect, or a field of another kind,
// ends the reading: the text is then not of that shape.
class ConditionReader {
public:
    ConditionReader(const std::vector<Token>& tokens, RecordSource& source) : t_(tokens), source_(source) {}

    NodePtr build(NodePtr general) {
        const std::optional<uint16_t> root = orOf();
        if (!root || t_[i_].kind != TK::End) return general;
        return std::make_unique<ConditionNode>(std::move(general), source_, steps_, std::move(texts_),
                                               std::move(numbers_), *root);
    }

private:
    using Kind = ConditionNode::Kind;
    using Step = ConditionNode::Step;
    static constexpr size_t kMaxSteps = 256;

    std::optional<uint16_t> add(Step s) {
        if (steps_.size() >= kMaxSteps) return std::nullopt;
        steps_.push_back(s);
        return uint16_t(steps_.size() - 1);
    }

    std::optional<uint16_t> orOf() { return chain(TK::Or, Kind::Or, &ConditionReader::andOf); }
    std::optional<uint16_t> andOf() { return chain(TK::And, Kind::And, &ConditionReader::notOf); }

    std::optional<uint16_t> chain(TK token, Kind kind, std::optional<uint16_t> (ConditionReader::*operand)()) {
        std::optional<uint16_t> left = (this->*operand)();
        while (left && t_[i_].kind == token) {
            ++i_;
            const std::optional<uint16_t> right = (this->*operand)();
            if (!right) return std::nullopt;
            left = add({kind, *left, *right});
        }
        return left;
    }

    std::optional<uint16_t> notOf() {
        if (t_[i_].kind != TK::Not) return relational();
        ++i_;
        const std::optional<uint16_t> operand = notOf();
        if (!operand) return std::nullopt;
        return add({Kind::Not, *operand});
    }

    // A parenthesised condition, deleted(), or a field compared with a constant.
    std::optional<uint16_t> relational() {
        const Token& first = t_[i_];
        if (first.kind == TK::LeftParen) {
            ++i_;
            const std::optional<uint16_t> inner = orOf();
            if (!inner || t_[i_].kind != TK::RightParen) return std::nullopt;
            ++i_;
            return followedByLogic(inner);
        }
        if (first.kind == TK::Name && t_[i_ + 1].kind == TK::LeftParen && t_[i_ + 2].kind == TK::RightParen &&
            calls(first, "DELETED")) {
            i_ += 3;
            return followedByLogic(add({Kind::Deleted}));
        }
        BinaryOp op;
        if (!isOperand(first) || !relationalOperator(t_[i_ + 1].kind, op) || !isOperand(t_[i_ + 2]))
            return std::nullopt;
        const Token& second = t_[i_ + 2];
        i_ += 3;
        const bool fieldLeft = first.kind == TK::Name;
        const Token& field = fieldLeft ? first : second;
        const Token& constant = fieldLeft ? second : first;
        if (field.kind != TK::Name || constant.kind == TK::Name) return std::nullopt;
        std::optional<uint16_t> step;
        if (constant.kind == TK::String) {
            const auto f = stored(source_, field.text, "C");
            if (!f) return std::nullopt;
            texts_.emplace_back(*f, op, constant.text, fieldLeft);
            step = add({Kind::Text, uint16_t(texts_.size() - 1)});
        } else if (constant.kind == TK::Number && constant.number == 0 && op != BinaryOp::Contains) {
            const auto f = stored(source_, field.text, "NF");
            if (!f || f->length > kMaxSignedWidth) return std::nullopt;
            const int decimals = source_.fieldDesc(source_.fieldIndex(field.text)).decimals;
            numbers_.push_back({*f, LaidOutNumberSign(f->length, decimals)});
            step = add({Kind::Sign, uint16_t(numbers_.size() - 1), 0, fieldLeft ? op : mirrored(op)});
        }
        return followedByLogic(step);
    }

    // A comparison's operands go no further: what follows one must be a
    // logical operator, a closing parenthesis or the end.
    std::optional<uint16_t> followedByLogic(std::optional<uint16_t> step) const {
        const TK next = t_[i_].kind;
        if (next == TK::And || next == TK::Or || next == TK::RightParen || next == TK::End) return step;
        return std::nullopt;
    }

    // A field name (not a call, not an alias) or a text or number constant.
    bool isOperand(const Token& tok) const {
        if (tok.kind == TK::String || tok.kind == TK::Number) return true;
        if (tok.kind != TK::Name) return false;
        const Token& after = (&tok)[1];
        return after.kind != TK::LeftParen && after.kind != TK::Arrow;
    }

    // 0 op field as field op' 0.
    static BinaryOp mirrored(BinaryOp op) {
        switch (op) {
            case BinaryOp::Less: return BinaryOp::Greater;
            case BinaryOp::LessEqual: return BinaryOp::GreaterEqual;
            case BinaryOp::Greater: return BinaryOp::Less;
            case BinaryOp::GreaterEqual: return BinaryOp::LessEqual;
            default: return op;  // = == <>
        }
    }

    const std::vector<Token>& t_;
    RecordSource& source_;
    size_t i_ = 0;
    std::vector<Step> steps_;
    std::vector<TextTest> texts_;
    std::vector<ConditionNode::Number> numbers_;
};

}  // namespace

NodePtr withBuiltin(std::string_view text, RecordSource& source, NodePtr general) {
    // Only a key (character) or a condition (logical) has a built-in shape.
    const VT type = general->staticType();
    if (type != VT::Character && type != VT::Logical) return general;
    // The text compiled already: its tokens are sound.
    const std::vector<Token> tokens = tokenize(text);
    if (type == VT::Character) {
        std::optional<std::vector<StoredKeyNode::Piece>> pieces = keyPieces(tokens, source);
        if (!pieces) return general;
        return std::make_unique<StoredKeyNode>(std::move(general), std::move(*pieces));
    }
    return ConditionReader(tokens, source).build(std::move(general));
}

}  // namespace dbfcdx::expr
