/*
 * Builds and evaluates the operator nodes of an expression tree. makeBinary first works out the
 * result type from the operands' static types, which rejects impossible pairs at compile time,
 * then picks either a specialised node that reads field bytes in place or a general node that
 * evaluates both children. General nodes test the operand types again on each evaluation, because
 * a static type may be unknown, and write into their own result_. The specialised and general
 * nodes share the helpers compareResult, compareNumbers and compareNonExact, so a change to
 * comparison rules belongs there, or the two paths drift apart.
 */
#include "dbfcdx/expr/operators.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dbfcdx/expr/errors.h"
#include "dbfcdx/expr/stored_text.h"

namespace dbfcdx::expr {

namespace {

using VT = ValueType;

constexpr int64_t kMsPerDay = 86400000;
// Adding more days than this can only leave the calendar.
constexpr double kMaxDayOffset = 1e8;
// The inclusive range of day numbers a date sum may reach; both addDays functions return an empty
// value outside it.
const int32_t kFirstDay = makeDate(1, 1, 1).jd;
const int32_t kLastDay = makeDate(9999, 12, 31).jd;

struct OpInfo {
    const char* name;
    int code;  // BASE code of its argument error
};

OpInfo info(BinaryOp op) {
    switch (op) {
        case BinaryOp::Add: return {"+", 1081};
        case BinaryOp::Subtract: return {"-", 1082};
        case BinaryOp::Multiply: return {"*", 1083};
        case BinaryOp::Divide: return {"/", 1084};
        case BinaryOp::Modulo: return {"%", 1085};
        case BinaryOp::Equal: return {"=", 1071};
        case BinaryOp::ExactEqual: return {"==", 1070};
        case BinaryOp::NotEqual: return {"<>", 1072};
        case BinaryOp::Less: return {"<", 1073};
        case BinaryOp::LessEqual: return {"<=", 1074};
        case BinaryOp::Greater: return {">", 1075};
        case BinaryOp::GreaterEqual: return {">=", 1076};
        case BinaryOp::Contains: return {"$", 1109};
        case BinaryOp::And: return {".AND.", 1078};
        case BinaryOp::Or: return {".OR.", 1079};
    }
    // Reached only by a value that is no enumerator. The switch has no default, so a compiler can
    // warn when a new operator is left out.
    return {"?", 1081};
}

constexpr OpInfo kNotInfo{".NOT.", 1077};
constexpr OpInfo kNegateInfo{"-", 1080};

bool isComparison(BinaryOp op) {
    return op == BinaryOp::Equal || op == BinaryOp::ExactEqual || op == BinaryOp::NotEqual ||
           op == BinaryOp::Less || op == BinaryOp::LessEqual || op == BinaryOp::Greater ||
           op == BinaryOp::GreaterEqual;
}

// The result type of op on operands of known types; Nil when the pair is invalid.
VT resultType(BinaryOp op, VT l, VT r) {
    // Nil stands for "no valid type" here. staticResultType replaces unknown operand types by
    // concrete ones before it asks.
    if (l == VT::Nil || r == VT::Nil) return VT::Nil;
    // Comparisons never convert: both sides must have the same type, so even a date against a
    // timestamp is invalid.
    if (isComparison(op)) return l == r ? VT::Logical : VT::Nil;
    switch (op) {
        case BinaryOp::Add:
            if (l == r && (l == VT::Character || l == VT::Numeric)) return l;
            if ((l == VT::Date || l == VT::Timestamp) && r == VT::Numeric) return l;
            // Addition takes the day count on either side. Subtraction has no such case, since a
            // number minus a date has no meaning.
            if (l == VT::Numeric && (r == VT::Date || r == VT::Timestamp)) return r;
            return VT::Nil;
        case BinaryOp::Subtract:
            if (l == r && (l == VT::Character || l == VT::Numeric)) return l;
            if ((l == VT::Date || l == VT::Timestamp) && r == VT::Numeric) return l;
            // The difference of two dates or two timestamps is a number of days.
            if (l == r && (l == VT::Date || l == VT::Timestamp)) return VT::Numeric;
            return VT::Nil;
        case BinaryOp::Multiply: case BinaryOp::Divide: case BinaryOp::Modulo:
            return l == VT::Numeric && r == VT::Numeric ? VT::Numeric : VT::Nil;
        case BinaryOp::Contains:
            return l == VT::Character && r == VT::Character ? VT::Logical : VT::Nil;
        case BinaryOp::And: case BinaryOp::Or:
            return l == VT::Logical && r == VT::Logical ? VT::Logical : VT::Nil;
        default:
            return VT::Nil;
    }
}

constexpr VT kAllTypes[] = {VT::Character, VT::Numeric, VT::Date, VT::Timestamp, VT::Logical};

// The static type of op over operand types that may be unknown (Nil): the
// result common to every valid choice of the unknown types, Nil when those
// differ. Throws when no choice is valid.
VT staticResultType(BinaryOp op, VT l, VT r) {
    // Tries every concrete type for an unknown operand. Unknown + number could give a number, a
    // date or a timestamp, so the answer is Nil; unknown - date is valid only for date - date, so
    // the answer is Numeric even though one side is unknown.
    bool any = false;
    VT common = VT::Nil;
    bool same = true;
    for (VT lc : kAllTypes) {
        if (l != VT::Nil && lc != l) continue;
        for (VT rc : kAllTypes) {
            if (r != VT::Nil && rc != r) continue;
            VT t = resultType(op, lc, rc);
            if (t == VT::Nil) continue;
            if (!any) { common = t; any = true; }
            else if (t != common) same = false;
        }
    }
    // No pair fits, as with a date times an unknown value, so the expression can be refused before
    // any record is read.
    if (!any) throwArgumentError(info(op).code, info(op).name);
    return same ? common : VT::Nil;
}

// A length of exactly kMaxStringLength still passes.
void checkLength(size_t length, const char* name) {
    if (length > kMaxStringLength) throwStringOverflow(name);
}

// Common base of the two-operand nodes: it owns both operands and counts as one level above the
// taller of them. The type passed in may be Nil, in which case eval settles the type for each
// record.
class BinaryNode : public Node {
public:
    BinaryNode(BinaryOp op, NodePtr l, NodePtr r, VT type)
        : Node(type), op_(op), l_(std::move(l)), r_(std::move(r)) {
        addChildHeight(*l_);
        addChildHeight(*r_);
    }

protected:
    // Being noreturn, it lets the eval methods end a type chain with fail() and go on as if the
    // types had matched.
    [[noreturn]] void fail() const { throwArgumentError(info(op_).code, info(op_).name); }

    BinaryOp op_;
    NodePtr l_, r_;
};

// Picks the kind of addition from the operand types found at run time, so one node can yield a
// number on one record and a date on another when its static type is Nil. Each branch sets
// result_.type together with the member that belongs to it.
class AddNode final : public BinaryNode {
public:
    using BinaryNode::BinaryNode;
    const Value& eval() override {
        const Value& a = l_->eval();
        const Value& b = r_->eval();
        if (a.type == VT::Character && b.type == VT::Character) {
            // Checked before the copy, so an oversized result raises the error without being
            // built.
            checkLength(a.str.size() + b.str.size(), "+");
            result_.type = VT::Character;
            result_.str.assign(a.str);
            result_.str.append(b.str);
        } else if (a.type == VT::Numeric && b.type == VT::Numeric) {
            result_.type = VT::Numeric;
            result_.num = a.num + b.num;
        } else if (a.type == VT::Date && b.type == VT::Numeric) {
            result_.type = VT::Date;
            // A sum outside the calendar yields an empty date, not an error; the result type stays
            // Date.
            result_.date = addDays(a.date, b.num);
        } else if (a.type == VT::Numeric && b.type == VT::Date) {
            result_.type = VT::Date;
            result_.date = addDays(b.date, a.num);
        } else if (a.type == VT::Timestamp && b.type == VT::Numeric) {
            result_.type = VT::Timestamp;
            result_.ts = addDays(a.ts, b.num);
        } else if (a.type == VT::Numeric && b.type == VT::Timestamp) {
            result_.type = VT::Timestamp;
            result_.ts = addDays(b.ts, a.num);
        } else {
            fail();
        }
        return result_;
    }
};

class SubtractNode final : public BinaryNode {
public:
    using BinaryNode::BinaryNode;
    const Value& eval() override {
        const Value& a = l_->eval();
        const Value& b = r_->eval();
        if (a.type == VT::Character && b.type == VT::Character) {
            // The trailing blanks of the left text move to the end.
            checkLength(a.str.size() + b.str.size(), "-");
            // "AB  " - "CD" keeps 2 characters, appends "CD" and then the 2 blanks, giving "ABCD
            // ". The total length equals the sum of both lengths, which is why the check above can
            // use that sum. A left text of blanks only gives npos, so nothing is kept and all its
            // blanks go to the end.
            size_t kept = a.str.find_last_not_of(' ');
            kept = kept == std::string::npos ? 0 : kept + 1;
            result_.type = VT::Character;
            result_.str.assign(a.str, 0, kept);
            result_.str.append(b.str);
            result_.str.append(a.str.size() - kept, ' ');
        } else if (a.type == VT::Numeric && b.type == VT::Numeric) {
            result_.type = VT::Numeric;
            result_.num = a.num - b.num;
        } else if (a.type == VT::Date && b.type == VT::Numeric) {
            result_.type = VT::Date;
            result_.date = addDays(a.date, -b.num);
        } else if (a.type == VT::Date && b.type == VT::Date) {
            result_.type = VT::Numeric;
            // Converted to double before subtracting, so the difference cannot overflow the
            // integer day numbers. It is negative when the left date is the earlier one.
            result_.num = double(a.date.jd) - double(b.date.jd);
        } else if (a.type == VT::Timestamp && b.type == VT::Numeric) {
            result_.type = VT::Timestamp;
            result_.ts = addDays(a.ts, -b.num);
        } else if (a.type == VT::Timestamp && b.type == VT::Timestamp) {
            result_.type = VT::Numeric;
            result_.num = timestampDiffDays(a.ts, b.ts);
        } else {
            fail();
        }
        return result_;
    }
};

// * / %: a division by zero yields 0.
class ArithmeticNode final : public BinaryNode {
public:
    using BinaryNode::BinaryNode;
    const Value& eval() override {
        const Value& a = l_->eval();
        const Value& b = r_->eval();
        if (a.type != VT::Numeric || b.type != VT::Numeric) fail();
        result_.type = VT::Numeric;
        // Multiplication is settled first, so the zero test concerns only / and %. fmod keeps the
        // sign of the left operand: -7 % 3 gives -1.
        if (op_ == BinaryOp::Multiply) result_.num = a.num * b.num;
        else if (b.num == 0) result_.num = 0;
        else if (op_ == BinaryOp::Divide) result_.num = a.num / b.num;
        else result_.num = std::fmod(a.num, b.num);
        return result_;
    }
};

// Brings memcmp's result, of which only the sign is defined, down to -1, 0 or 1.
int sign(int v) { return (v > 0) - (v < 0); }
template <class T> int threeWay(T a, T b) { return (a > b) - (a < b); }

// The outcome of a comparison operator (not ==) from a three-way result.
bool compareResult(BinaryOp op, int c) {
    switch (op) {
        case BinaryOp::Equal: return c == 0;
        case BinaryOp::NotEqual: return c != 0;
        case BinaryOp::Less: return c < 0;
        case BinaryOp::LessEqual: return c <= 0;
        case BinaryOp::Greater: return c > 0;
        // Stands for >=. A caller must sort out == beforehand, or it would be treated as >= here.
        default: return c >= 0;
    }
}

// Numbers compared as CompareNode compares them.
bool compareNumbers(BinaryOp op, double a, double b) {
    // NaN has to be caught before threeWay, which finds it neither greater nor less and would
    // report 0, making = true. With this order, a NaN on either side makes <> true and every other
    // comparison false.
    if (op == BinaryOp::ExactEqual) return a == b;
    if (std::isnan(a) || std::isnan(b)) return op == BinaryOp::NotEqual;
    return compareResult(op, threeWay(a, b));
}

// The general comparison, for operands that cannot be read in place. Apart from == and numbers,
// each type is reduced to a three-way result c, which compareResult then turns into the answer for
// the operator.
class CompareNode final : public BinaryNode {
public:
    using BinaryNode::BinaryNode;
    const Value& eval() override {
        const Value& a = l_->eval();
        const Value& b = r_->eval();
        if (a.type != b.type) fail();
        result_.type = VT::Logical;
        // == must branch off before the three-way path, because compareNonExact returns 0 for
        // "ABC" against "AB", which == has to tell apart.
        if (op_ == BinaryOp::ExactEqual) {
            result_.log = exactlyEqual(a, b);
            return result_;
        }
        int c = 0;
        switch (a.type) {
            case VT::Character: c = compareNonExact(a.str, b.str); break;
            // Numbers leave early because a three-way result cannot express an unordered NaN.
            case VT::Numeric: result_.log = compareNumbers(op_, a.num, b.num); return result_;
            case VT::Date: c = threeWay(a.date.jd, b.date.jd); break;
            // Milliseconds count only within the same day.
            case VT::Timestamp: c = a.ts.jd != b.ts.jd ? threeWay(a.ts.jd, b.ts.jd) : threeWay(a.ts.ms, b.ts.ms); break;
            case VT::Logical: c = threeWay(int(a.log), int(b.log)); break;
            default: fail();
        }
        result_.log = compareResult(op_, c);
        return result_;
    }

private:
    bool exactlyEqual(const Value& a, const Value& b) const {
        switch (a.type) {
            case VT::Character: return a.str == b.str;
            case VT::Numeric: return a.num == b.num;
            case VT::Date: return a.date == b.date;
            case VT::Timestamp: return a.ts == b.ts;
            case VT::Logical: return a.log == b.log;
            default: fail();
        }
    }
};

// $: an empty left text is found nowhere (as AT() finds it nowhere).
class ContainsNode final : public BinaryNode {
public:
    using BinaryNode::BinaryNode;
    const Value& eval() override {
        const Value& a = l_->eval();
        const Value& b = r_->eval();
        if (a.type != VT::Character || b.type != VT::Character) fail();
        result_.type = VT::Logical;
        // The emptiness test is needed because find reports an empty text at position 0.
        result_.log = !a.str.empty() && b.str.find(a.str) != std::string::npos;
        return result_;
    }
};

// .AND. .OR.: the right operand is evaluated only when the left one does not decide.
class LogicNode final : public BinaryNode {
public:
    using BinaryNode::BinaryNode;
    const Value& eval() override {
        const Value& a = l_->eval();
        if (a.type != VT::Logical) fail();
        // A true left side settles .OR., a false one settles .AND.; when it does not settle the
        // matter, the result is simply the right operand's value.
        bool decided = op_ == BinaryOp::Or ? a.log : !a.log;
        result_.type = VT::Logical;
        // Returning here also skips the type check of the right operand, so a value there that is
        // not logical raises an error only on records where the left side leaves the outcome open.
        if (decided) {
            result_.log = a.log;
            return result_;
        }
        const Value& b = r_->eval();
        if (b.type != VT::Logical) fail();
        result_.log = b.log;
        return result_;
    }
};

// ---- Fast paths for the usual shapes, chosen at compile time ----
//
// Each gives exactly what the general node gives, by construction: it reads
// the same bytes the general path decodes, and hands any text it cannot
// prove plain to the general path.

// Text read in place: a C field's stored bytes or a character constant.
struct TextLeaf {
    // Null when the leaf is a constant. The field's address is worked out anew on each view()
    // call, since *base may point to another place for the next record.
    const StoredField* field = nullptr;
    std::string_view constant;
    std::string_view view() const { return field ? std::string_view(field->bytes(), field->length) : constant; }
};

// Recognises an operand that can be read in place. The leaf only borrows from the node, so the
// comparing node must keep that node as its child; moving the NodePtr does not move the node
// itself.
bool textLeaf(const Node& n, TextLeaf& out) {
    if (const Value* c = n.constant(); c && c->type == VT::Character) {
        out.constant = c->str;
        return true;
    }
    const StoredField* f = n.storedField();
    if (!f || f->type != 'C') return false;
    out.field = f;
    return true;
}

// Comparisons and $ of two texts read in place: no copy of either. A one
// byte field against a constant (the usual flag field) is looked up in the
// outcomes for every byte, computed once by the same test.
class TextCompareNode final : public BinaryNode {
public:
    // The table applies only when one side is a one byte field and the other a constant. The byte
    // keeps its side, because neither = nor $ is symmetric. For a field compared by = with "Y",
    // only the entry for 'Y' is true; for a field $ "YN", the entries for 'Y' and 'N' are.
    TextCompareNode(BinaryOp op, NodePtr l, NodePtr r, VT type, TextLeaf a, TextLeaf b)
        : BinaryNode(op, std::move(l), std::move(r), type), a_(a), b_(b) {
        const bool aByte = a_.field && a_.field->length == 1 && !b_.field;
        const bool bByte = b_.field && b_.field->length == 1 && !a_.field;
        if (!aByte && !bByte) return;
        byteField_ = aByte ? a_.field : b_.field;
        for (int c = 0; c < 256; ++c) {
            const char byte = static_cast<char>(c);
            const std::string_view one(&byte, 1);
            byteOutcome_[size_t(c)] = textTest(op_, aByte ? one : a_.constant, aByte ? b_.constant : one);
        }
    }
    const Value& eval() override {
        result_.type = VT::Logical;
        // The cast matters where char is signed: a byte of 0x80 or above would otherwise give a
        // negative index.
        result_.log = byteField_ ? byteOutcome_[static_cast<unsigned char>(*byteField_->bytes())]
                                 : textTest(op_, a_.view(), b_.view());
        return result_;
    }

private:
    TextLeaf a_, b_;
    const StoredField* byteField_ = nullptr;  // the one byte field against a constant
    bool byteOutcome_[256] = {};
};

// A number read in place: an N or F field's plain text (see readPlainNumber)
// or a numeric constant. Any other field text is read by the field node.
struct NumberLeaf {
    const StoredField* field = nullptr;
    // Not owned: it points to an operand held by the comparing node, which must therefore live at
    // least as long as the leaf.
    Node* node = nullptr;  // the field read, for texts that are not plain
    double constant = 0;
    double value() const {
        if (!field) return constant;
        double v;
        if (readPlainNumber(field->bytes(), field->length, v)) return v;
        return node->eval().num;
    }
};

// Takes a non-const node, unlike textLeaf, because the leaf may have to evaluate it later. A false
// return leaves out untouched.
bool numberLeaf(Node& n, NumberLeaf& out) {
    if (const Value* c = n.constant(); c && c->type == VT::Numeric) {
        out.constant = c->num;
        return true;
    }
    const StoredField* f = n.storedField();
    if (!f || (f->type != 'N' && f->type != 'F')) return false;
    out.field = f;
    out.node = &n;
    return true;
}

// Comparisons of two numbers read in place: no parse of a plain field text
// beyond its digits, no Value written.
class NumberCompareNode final : public BinaryNode {
public:
    // The leaves are copied, but the operands are still handed to the base class, which keeps the
    // nodes they point to alive.
    NumberCompareNode(BinaryOp op, NodePtr l, NodePtr r, VT type, NumberLeaf a, NumberLeaf b)
        : BinaryNode(op, std::move(l), std::move(r), type), a_(a), b_(b) {}
    const Value& eval() override {
        const double a = a_.value();
        const double b = b_.value();
        result_.type = VT::Logical;
        result_.log = compareNumbers(op_, a, b);
        return result_;
    }

private:
    NumberLeaf a_, b_;
};

// A number field compared with the constant 0, the usual condition shape:
// the sign of a plain text decides, without its value.
class ZeroCompareNode final : public BinaryNode {
public:
    // Takes only the field's leaf, which must have both field and node set; fieldLeft tells which
    // side of the operator it stood on.
    ZeroCompareNode(BinaryOp op, NodePtr l, NodePtr r, VT type, NumberLeaf field, bool fieldLeft)
        : BinaryNode(op, std::move(l), std::move(r), type), field_(field), fieldLeft_(fieldLeft) {}
    const Value& eval() override {
        result_.type = VT::Logical;
        int s;
        if (plainNumberSign(field_.field->bytes(), field_.field->length, s)) {
            // With the field on the right the sign is reversed, as c describes left against right.
            // For 0 < N with N holding 5, s is 1, c becomes -1, and < gives true.
            result_.log = comparisonOutcome(op_, fieldLeft_ ? s : -s);
        } else {
            // The text is not plain, so the field node decides its value, and compareNumbers
            // covers every result it may give, NaN included.
            const double v = field_.node->eval().num;
            result_.log = fieldLeft_ ? compareNumbers(op_, v, 0) : compareNumbers(op_, 0, v);
        }
        return result_;
    }

private:
    NumberLeaf field_;
    bool fieldLeft_;
};

// text + text + ...: a left-deep chain of + over operands known to be
// character texts, each written straight into the result in the order and
// with the length checks of the nested + nodes. The nested nodes stay
// below as the general path, taken whole when an operand yields no text.
class ConcatNode final : public Node {
public:
    // The pieces must be nodes inside general's tree: they are borrowed pointers, kept alive by
    // general_.
    ConcatNode(NodePtr general, std::vector<Node*> pieces)
        : Node(general->staticType()), general_(std::move(general)), pieces_(std::move(pieces)) {
        // Takes the height of the tree it stands for, so a limit on height sees the full depth
        // that the fallback and the destructors go through.
        heightOf(*general_);
    }
    const Value& eval() override {
        std::string& out = result_.str;
        out.clear();
        for (size_t i = 0; i < pieces_.size(); ++i) {
            // The general path starts again from the first operand and returns its own result, so
            // the partial text left in result_.str is of no account; the next call clears it.
            if (!pieces_[i]->appendText(out)) return general_->eval();
            // The length is checked after each piece except the first, as the nested nodes do: one
            // text alone is not a sum and is not checked.
            if (i > 0) checkLength(out.size(), "+");
        }
        result_.type = VT::Character;
        return result_;
    }
    bool appendText(std::string& out) override {
        // The caller's text may already stand in out, so lengths count from start, and only the
        // part added here is taken back on failure.
        const size_t start = out.size();
        for (size_t i = 0; i < pieces_.size(); ++i) {
            if (!pieces_[i]->appendText(out)) {
                out.resize(start);
                // The base version calls eval(), which tries the pieces and then the general tree,
                // and returns false if the value is not text.
                return Node::appendText(out);
            }
            if (i > 0) checkLength(out.size() - start, "+");
        }
        return true;
    }
    // Lets makeBinary extend a chain: for a + b + c it copies the pieces of a + b and adds c. The
    // pointers stay valid because the old chain becomes a child in the new general tree.
    const std::vector<Node*>& pieces() const { return pieces_; }

private:
    NodePtr general_;
    std::vector<Node*> pieces_;  // nodes of general_'s tree
};

class NotNode final : public Node {
public:
    explicit NotNode(NodePtr operand) : Node(VT::Logical), operand_(std::move(operand)) { addChildHeight(*operand_); }
    const Value& eval() override {
        const Value& a = operand_->eval();
        if (a.type != VT::Logical) throwArgumentError(kNotInfo.code, kNotInfo.name);
        result_.type = VT::Logical;
        result_.log = !a.log;
        return result_;
    }

private:
    NodePtr operand_;
};

// Serves both unary signs. Unary plus keeps a node of its own so that an operand of unknown type
// is still checked to be a number at run time.
class NegateNode final : public Node {
public:
    NegateNode(NodePtr operand, bool negate)
        : Node(VT::Numeric), operand_(std::move(operand)), negate_(negate) { addChildHeight(*operand_); }
    const Value& eval() override {
        const Value& a = operand_->eval();
        if (a.type != VT::Numeric) throwArgumentError(kNegateInfo.code, negate_ ? "-" : "+");
        result_.type = VT::Numeric;
        result_.num = negate_ ? -a.num : a.num;
        return result_;
    }

private:
    NodePtr operand_;
    bool negate_;
};

// Refuses an operand known to have the wrong type; an unknown one passes and is checked by the
// node's eval.
void checkUnary(const Node& operand, VT wanted, OpInfo op) {
    if (operand.staticType() != VT::Nil && operand.staticType() != wanted) throwArgumentError(op.code, op.name);
}

}  // namespace

// Compares only as many bytes as the right text has: "ABC" against "AB" gives 0, "AB" against
// "ABC" gives -1, "B" against "AZ" gives 1. The result is not symmetric, so operands must not be
// swapped. memcmp orders bytes as unsigned values. The empty cases are answered without memcmp,
// since an empty view may hold a null pointer.
int compareNonExact(std::string_view left, std::string_view right) {
    if (left.size() >= right.size())
        return right.empty() ? 0 : sign(std::memcmp(left.data(), right.data(), right.size()));
    int c = left.empty() ? 0 : std::memcmp(left.data(), right.data(), left.size());
    return c != 0 ? sign(c) : -1;
}

bool comparisonOutcome(BinaryOp op, int c) { return op == BinaryOp::ExactEqual ? c == 0 : compareResult(op, c); }

// As CompareNode and ContainsNode decide it.
bool textTest(BinaryOp op, std::string_view a, std::string_view b) {
    if (op == BinaryOp::Contains) return !a.empty() && b.find(a) != std::string_view::npos;
    if (op == BinaryOp::ExactEqual) return a == b;
    return compareResult(op, compareNonExact(a, b));
}

Date addDays(Date d, double days) {
    // Must come before the conversion to an integer, which is undefined for NaN, infinity and
    // values too large for the type.
    if (!std::isfinite(days) || std::fabs(days) > kMaxDayOffset) return Date{};
    // The fraction is dropped toward zero: 1.9 adds 1 day and -1.9 takes 1 away.
    int64_t jd = int64_t(d.jd) + int64_t(std::trunc(days));
    if (jd < kFirstDay || jd > kLastDay) return Date{};
    return Date{int32_t(jd)};
}

Timestamp addDays(Timestamp t, double days) {
    if (!std::isfinite(days) || std::fabs(days) > kMaxDayOffset) return Timestamp{};
    // Works in whole milliseconds, rounding the offset to the nearest one. The offset limit above
    // keeps that part below 8.64e15, so the sum fits in 64 bits.
    int64_t total = int64_t(t.jd) * kMsPerDay + t.ms + std::llround(days * double(kMsPerDay));
    // Rounds down rather than toward zero, so the rest stays within 0 and kMsPerDay - 1: a total
    // of -1 gives day -1 and 86399999 ms.
    int64_t jd = total >= 0 ? total / kMsPerDay : -((-total + kMsPerDay - 1) / kMsPerDay);
    int64_t ms = total - jd * kMsPerDay;
    if (jd < kFirstDay || jd > kLastDay) return Timestamp{};
    return Timestamp{int32_t(jd), int32_t(ms)};
}

NodePtr makeBinary(BinaryOp op, NodePtr left, NodePtr right) {
    // Runs before anything is moved, and throws for operand types the operator cannot take; the
    // branches below can rely on a valid pair.
    VT type = staticResultType(op, left->staticType(), right->staticType());
    if (isComparison(op) || op == BinaryOp::Contains) {
        TextLeaf ta, tb;
        if (textLeaf(*left, ta) && textLeaf(*right, tb))
            return std::make_unique<TextCompareNode>(op, std::move(left), std::move(right), type, ta, tb);
        NumberLeaf na, nb;
        if (isComparison(op) && numberLeaf(*left, na) && numberLeaf(*right, nb)) {
            // The test for !nb.field is essential, since a field leaf leaves its constant at the
            // default 0 and would pass for a literal zero. Two constants match neither test and go
            // to NumberCompareNode.
            if (na.field && !nb.field && nb.constant == 0)
                return std::make_unique<ZeroCompareNode>(op, std::move(left), std::move(right), type, na, true);
            if (nb.field && !na.field && na.constant == 0)
                return std::make_unique<ZeroCompareNode>(op, std::move(left), std::move(right), type, nb, false);
            return std::make_unique<NumberCompareNode>(op, std::move(left), std::move(right), type, na, nb);
        }
    }
    // Both types must be known to be text. With an unknown one the sum could be a number or a
    // date, which only AddNode handles.
    if (op == BinaryOp::Add && left->staticType() == VT::Character && right->staticType() == VT::Character) {
        std::vector<Node*> pieces;
        // Only a chain on the left is opened up. In a + (b + c), the right chain stays a single
        // piece and checks its own length first.
        if (auto* chain = dynamic_cast<ConcatNode*>(left.get())) pieces = chain->pieces();
        else pieces.push_back(left.get());
        pieces.push_back(right.get());
        // The piece pointers were taken above, before left and right are moved; the nodes
        // themselves stay where they are.
        NodePtr general = std::make_unique<AddNode>(op, std::move(left), std::move(right), type);
        return std::make_unique<ConcatNode>(std::move(general), std::move(pieces));
    }
    switch (op) {
        case BinaryOp::Add: return std::make_unique<AddNode>(op, std::move(left), std::move(right), type);
        case BinaryOp::Subtract: return std::make_unique<SubtractNode>(op, std::move(left), std::move(right), type);
        case BinaryOp::Multiply: case BinaryOp::Divide: case BinaryOp::Modulo:
            return std::make_unique<ArithmeticNode>(op, std::move(left), std::move(right), type);
        case BinaryOp::Contains: return std::make_unique<ContainsNode>(op, std::move(left), std::move(right), type);
        case BinaryOp::And: case BinaryOp::Or:
            return std::make_unique<LogicNode>(op, std::move(left), std::move(right), type);
        default: return std::make_unique<CompareNode>(op, std::move(left), std::move(right), type);
    }
}

NodePtr makeNegate(NodePtr operand) {
    checkUnary(*operand, VT::Numeric, kNegateInfo);
    return std::make_unique<NegateNode>(std::move(operand), true);
}

NodePtr makeUnaryPlus(NodePtr operand) {
    // Shares the error code of unary minus but reports its own sign.
    checkUnary(*operand, VT::Numeric, {"+", kNegateInfo.code});
    return std::make_unique<NegateNode>(std::move(operand), false);
}

NodePtr makeNot(NodePtr operand) {
    checkUnary(*operand, VT::Logical, kNotInfo);
    return std::make_unique<NotNode>(std::move(operand));
}

}  // namespace dbfcdx::expr
