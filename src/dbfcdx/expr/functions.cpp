/*
 * Keeps the table of built-in functions and turns a function name with its argument nodes into an
 * evaluator node. findFunction picks the table row; makeCall checks the argument types already
 * known and builds the row's own node, a general FunctionNode, or a fast node wrapped around the
 * general one. When a FunctionNode is evaluated, the row's body calls back into arg, intArg,
 * charResult and the setters, and the answer stays in the node's result_. Types are checked again
 * there, because some are known only once a value exists.
 */
#include "dbfcdx/expr/functions.h"

#include <cmath>
#include <climits>

#include "base/ascii.h"
#include "dbfcdx/expr/errors.h"
#include "dbfcdx/expr/function_bodies.h"
#include "dbfcdx/expr/stored_text.h"

namespace dbfcdx::expr {

namespace {

using VT = ValueType;
// For functions whose bodies take the date out of a timestamp themselves.
constexpr unsigned kDateOrTime = kDate | kTime;
// kTime is left out because pad() treats whatever is neither text nor number as a date and reads
// v.date directly.
constexpr unsigned kPadded = kChar | kNum | kDate;

// Names upper-case, sorted. Each function has its own BASE code for an
// argument of the wrong type, in the xBase style.
const FunctionInfo kFunctions[] = {
    {"ABS", 1089, 1, 1, {kNum}, VT::Numeric, body::abs, nullptr},
    {"ALLTRIM", 2022, 1, 1, {kChar}, VT::Character, body::alltrim, nullptr},
    {"CTOD", 1119, 1, 1, {kChar}, VT::Date, body::ctod, nullptr},
    {"DAY", 1114, 1, 1, {kDateOrTime}, VT::Numeric, body::day, nullptr},
    {"DELETED", 1120, 0, 0, {}, VT::Logical, body::deleted, nullptr},
    {"DTOC", 1118, 1, 1, {kDateOrTime}, VT::Character, body::dtoc, nullptr},
    {"DTOS", 1120, 1, 1, {kDateOrTime}, VT::Character, body::dtos, nullptr},
    {"EMPTY", 1121, 1, 1, {kAnyType}, VT::Logical, body::empty, nullptr},
    {"IF", 1066, 3, 3, {kLog, kAnyType, kAnyType}, VT::Nil, nullptr, body::makeIif},
    {"IIF", 1066, 3, 3, {kLog, kAnyType, kAnyType}, VT::Nil, nullptr, body::makeIif},
    {"INT", 1090, 1, 1, {kNum}, VT::Numeric, body::int_, nullptr},
    {"LEFT", 1124, 2, 2, {kChar, kNum}, VT::Character, body::left, nullptr},
    {"LEN", 1111, 1, 1, {kChar}, VT::Numeric, body::len, nullptr},
    {"LOWER", 1103, 1, 1, {kChar}, VT::Character, body::lower, nullptr},
    {"LTRIM", 1101, 1, 1, {kChar}, VT::Character, body::ltrim, nullptr},
    {"MONTH", 1113, 1, 1, {kDateOrTime}, VT::Numeric, body::month, nullptr},
    {"PADC", 1125, 2, 3, {kPadded, kNum, kChar}, VT::Character, body::padc, nullptr},
    {"PADL", 1125, 2, 3, {kPadded, kNum, kChar}, VT::Character, body::padl, nullptr},
    {"PADR", 1125, 2, 3, {kPadded, kNum, kChar}, VT::Character, body::padr, nullptr},
    {"RECNO", 1120, 0, 0, {}, VT::Numeric, body::recno, nullptr},
    {"REPLICATE", 1106, 2, 2, {kChar, kNum}, VT::Character, body::replicate, nullptr},
    {"RIGHT", 1124, 2, 2, {kChar, kNum}, VT::Character, body::right, nullptr},
    {"ROUND", 1094, 2, 2, {kNum, kNum}, VT::Numeric, body::round, nullptr},
    {"RTRIM", 1100, 1, 1, {kChar}, VT::Character, body::rtrim, nullptr},
    {"SPACE", 1105, 1, 1, {kNum}, VT::Character, body::space, nullptr},
    {"STR", 1099, 1, 3, {kNum, kNum, kNum}, VT::Character, body::str, nullptr},
    {"SUBSTR", 1110, 2, 3, {kChar, kNum, kNum}, VT::Character, body::substr, nullptr},
    {"TRIM", 1100, 1, 1, {kChar}, VT::Character, body::rtrim, nullptr},
    {"TTOS", 1120, 1, 1, {kDateOrTime}, VT::Character, body::ttos, nullptr},
    {"UPPER", 1102, 1, 1, {kChar}, VT::Character, body::upper, nullptr},
    {"VAL", 1098, 1, 1, {kChar}, VT::Numeric, body::val, nullptr},
    {"YEAR", 1112, 1, 1, {kDateOrTime}, VT::Numeric, body::year, nullptr},
};

// name (any case) is the first name.size() letters of upperName.
bool isPrefixOf(std::string_view name, std::string_view upperName) {
    // Besides rejecting longer names, this keeps upperName[i] in range below.
    if (name.size() > upperName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (base::upperAscii(name[i]) != upperName[i]) return false;
    return true;
}

// ---- Fast paths for the usual shapes, chosen at compile time ----
//
// Each stands in for the general call node it holds and gives exactly what
// that node gives: for a plain stored text (see stored_text.h) it copies the
// text, for any other it evaluates the general node.

// STR of an N or F field in the field's own width without decimals: a plain
// whole number's text is the field's stored text.
class StoredStrNode final : public Node {
public:
    // The general node is owned and stays complete, arguments included, so it can take over for
    // any record.
    StoredStrNode(NodePtr general, const StoredField& field)
        : Node(VT::Character), general_(std::move(general)), field_(field) {
        heightOf(*general_);
    }
    const Value& eval() override {
        // Fetched at each evaluation, because the node is built once and then used for many
        // records.
        const char* p = field_.bytes();
        // The reference returned here belongs to the general node's result, not to result_.
        if (!isPlainInteger(p, field_.length)) return general_->eval();
        result_.type = VT::Character;
        result_.str.assign(p, field_.length);
        return result_;
    }
    // Appends straight from the record bytes, so result_ is neither filled nor copied; otherwise
    // the general node's own answer is passed on.
    bool appendText(std::string& out) override {
        const char* p = field_.bytes();
        if (!isPlainInteger(p, field_.length)) return general_->appendText(out);
        out.append(p, field_.length);
        return true;
    }

private:
    NodePtr general_;
    StoredField field_;
};

// DTOS of a D field: a real date's "YYYYMMDD" is the field's stored text.
class StoredDtosNode final : public Node {
public:
    StoredDtosNode(NodePtr general, const StoredField& field)
        : Node(VT::Character), general_(std::move(general)), field_(field) {
        heightOf(*general_);
    }
    const Value& eval() override {
        const char* p = field_.bytes();
        if (!isPlainDtos(p)) return general_->eval();
        result_.type = VT::Character;
        // Copies 8 bytes whatever the field's length, which stays in bounds because fastCall
        // admits only D fields of at least 8 bytes.
        result_.str.assign(p, kDtosLength);
        return result_;
    }
    bool appendText(std::string& out) override {
        const char* p = field_.bytes();
        if (!isPlainDtos(p)) return general_->appendText(out);
        out.append(p, kDtosLength);
        return true;
    }

private:
    static constexpr size_t kDtosLength = 8;
    NodePtr general_;
    StoredField field_;
};

// A numeric constant argument's whole value, as the call reads it.
bool constantInt(const Node& n, long long& out) {
    // Only a numeric constant has a value now. It goes through clampToInt just as intArg does
    // later, so a width of 10.9 counts as 10 both here and in str().
    const Value* c = n.constant();
    if (!c || c->type != VT::Numeric) return false;
    out = clampToInt(c->num);
    return true;
}

enum class FastCall { None, Str, Dtos };

// Which fast node, if any, stands in for a call with these arguments.
FastCall fastCall(const FunctionInfo& info, const std::vector<NodePtr>& args) {
    // Null when there is no argument, or when the first one is not a field whose bytes can be read
    // in place.
    const StoredField* f = args.empty() ? nullptr : args[0]->storedField();
    if (!f) return FastCall::None;
    // Compares the body, not the name, so every table row sharing the body would qualify.
    if (info.body == body::str && (f->type == 'N' || f->type == 'F')) {
        long long width = body::kDefaultStrWidth, decimals = 0;
        // A width or decimal count that is no constant may change from record to record, so the
        // choice cannot be made here.
        if (args.size() > 1 && !constantInt(*args[1], width)) return FastCall::None;
        if (args.size() > 2 && !constantInt(*args[2], decimals)) return FastCall::None;
        // With any other width the padding would differ from the stored text. STR(f) uses width 10
        // and so is fast only for a field of length 10; STR(f, 5) needs length 5. Negative
        // decimals pass because str() treats them as 0.
        return width == static_cast<long long>(f->length) && decimals <= 0 ? FastCall::Str : FastCall::None;
    }
    if (info.body == body::dtos && f->type == 'D' && f->length >= 8) return FastCall::Dtos;
    return FastCall::None;
}

}  // namespace

// Scans the whole table, so the result does not depend on its order. An exact match returns at
// once, however short the name (IF); abbreviations are counted, and the last candidate is used
// only if it was the only one. REPL gives REPLICATE, while TRI fits only TRIM but is too short and
// gives null.
const FunctionInfo* findFunction(std::string_view name) {
    const FunctionInfo* candidate = nullptr;
    int candidates = 0;
    for (const FunctionInfo& f : kFunctions) {
        if (!isPrefixOf(name, f.name)) continue;
        if (name.size() == f.name.size()) return &f;
        candidate = &f;
        ++candidates;
    }
    return name.size() >= kMinAbbreviation && candidates == 1 ? candidate : nullptr;
}

NodePtr makeCall(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource& source) {
    for (size_t i = 0; i < args.size(); ++i) {
        // Nil means the type is not known yet, as for an IIF whose branches differ in type;
        // FunctionNode::arg checks such an argument when it is evaluated. The argument count must
        // already be within the row's limits, since argTypes is indexed without a check.
        ValueType t = args[i]->staticType();
        if (t != ValueType::Nil && !(typeBit(t) & info.argTypes[i])) throwArgumentError(info.code, info.name);
    }
    if (info.make) return info.make(info, std::move(args), source);
    // The choice and the copy of the stored field must come before args is moved into the general
    // node; afterwards args[0] no longer exists here.
    const FastCall fast = fastCall(info, args);
    const StoredField field = fast != FastCall::None ? *args[0]->storedField() : StoredField{};
    NodePtr general = std::make_unique<FunctionNode>(info, std::move(args), source);
    switch (fast) {
        case FastCall::Str: return std::make_unique<StoredStrNode>(std::move(general), field);
        case FastCall::Dtos: return std::make_unique<StoredDtosNode>(std::move(general), field);
        case FastCall::None: break;
    }
    return general;
}

// Owns the arguments but keeps info and source by reference, so both must outlive the node.
FunctionNode::FunctionNode(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource& source)
    : Node(info.result), info_(info), args_(std::move(args)), source_(source) {
    for (const NodePtr& a : args_) addChildHeight(*a);
}

// Evaluates the argument anew at each call, so a body should read it once and keep the reference.
// That reference points to a value held by the argument's side of the tree, which is why left()
// can hold its text while it reads the length.
const Value& FunctionNode::arg(size_t i) {
    const Value& v = args_[i]->eval();
    if (!(typeBit(v.type) & info_.argTypes[i])) fail();
    return v;
}

long long FunctionNode::intArg(size_t i) {
    const Value& v = arg(i);
    // The mask may accept several types at this position; this test ensures that num is read only
    // from a number.
    if (v.type != ValueType::Numeric) fail();
    return clampToInt(v.num);
}

// The string is reused between evaluations, so after the resize it can still hold bytes of the
// previous result: the caller must write all `length` bytes. replicate() relies on the limit check
// by asking for kMaxStringLength + 1 to raise the overflow error.
char* FunctionNode::charResult(size_t length) {
    if (length > kMaxStringLength) throwStringOverflow(info_.name);
    result_.type = ValueType::Character;
    result_.str.resize(length);
    return result_.str.data();
}

// Copies the text, so it may be a view into an argument's string.
void FunctionNode::setChars(std::string_view text) {
    if (text.size() > kMaxStringLength) throwStringOverflow(info_.name);
    result_.type = ValueType::Character;
    result_.str.assign(text);
}

void FunctionNode::fail() const { throwArgumentError(info_.code, info_.name); }

long long clampToInt(double v) {
    // Written as a negation so that NaN, for which every comparison is false, enters this branch
    // too.
    if (!(v > double(INT_MIN))) return std::isnan(v) ? 0 : INT_MIN;
    if (v > double(INT_MAX)) return INT_MAX;
    // Both limits are handled above because converting a double outside the target's range is
    // undefined. -2.7 becomes -2.
    return static_cast<long long>(std::trunc(v));
}

}  // namespace dbfcdx::expr
