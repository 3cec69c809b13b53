#include "dbfcdx/expr/functions.h"

#include <cmath>
#include <climits>

#include "dbfcdx/expr/errors.h"
#include "dbfcdx/expr/function_bodies.h"

namespace dbfcdx::expr {

namespace {

using VT = ValueType;
constexpr unsigned kDateOrTime = kDate | kTime;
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

char upperChar(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// name (any case) is the first name.size() letters of upperName.
bool isPrefixOf(std::string_view name, std::string_view upperName) {
    if (name.size() > upperName.size()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (upperChar(name[i]) != upperName[i]) return false;
    return true;
}

}  // namespace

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
        ValueType t = args[i]->staticType();
        if (t != ValueType::Nil && !(typeBit(t) & info.argTypes[i])) throwArgumentError(info.code, info.name);
    }
    if (info.make) return info.make(info, std::move(args), source);
    return std::make_unique<FunctionNode>(info, std::move(args), source);
}

FunctionNode::FunctionNode(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource& source)
    : Node(info.result), info_(info), args_(std::move(args)), source_(source) {
    for (const NodePtr& a : args_) addChildHeight(*a);
}

const Value& FunctionNode::arg(size_t i) {
    const Value& v = args_[i]->eval();
    if (!(typeBit(v.type) & info_.argTypes[i])) fail();
    return v;
}

long long FunctionNode::intArg(size_t i) {
    const Value& v = arg(i);
    if (v.type != ValueType::Numeric) fail();
    return clampToInt(v.num);
}

char* FunctionNode::charResult(size_t length) {
    if (length > kMaxStringLength) throwStringOverflow(info_.name);
    result_.type = ValueType::Character;
    result_.str.resize(length);
    return result_.str.data();
}

void FunctionNode::setChars(std::string_view text) {
    if (text.size() > kMaxStringLength) throwStringOverflow(info_.name);
    result_.type = ValueType::Character;
    result_.str.assign(text);
}

void FunctionNode::fail() const { throwArgumentError(info_.code, info_.name); }

long long clampToInt(double v) {
    if (!(v > double(INT_MIN))) return std::isnan(v) ? 0 : INT_MIN;
    if (v > double(INT_MAX)) return INT_MAX;
    return static_cast<long long>(std::trunc(v));
}

}  // namespace dbfcdx::expr
