#include "dbfcdx/expr/errors.h"

#include <cctype>

namespace dbfcdx::expr {

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

std::string where(std::string_view text, size_t pos) {
    std::string s = "'";
    s.append(text);
    s += "' at position ";
    s += std::to_string(pos);
    return s;
}

}  // namespace

void throwSyntaxError(std::string_view text, size_t pos, std::string_view what) {
    std::string operand = where(text, pos);
    operand += ": ";
    operand.append(what);
    throw RuntimeError("BASE", kSyntaxErrorCode, "Syntax error", std::move(operand));
}

void throwUnknownName(int code, std::string_view description, std::string_view name,
                      std::string_view text, size_t pos) {
    throw RuntimeError("BASE", code, std::string(description), upper(name) + " in " + where(text, pos));
}

void throwArgumentError(int code, std::string_view operation) {
    throw RuntimeError("BASE", code, "Argument error", std::string(operation));
}

void throwStringOverflow(std::string_view operation) {
    throw RuntimeError("BASE", kStringOverflowCode, "String overflow", std::string(operation));
}

}  // namespace dbfcdx::expr
