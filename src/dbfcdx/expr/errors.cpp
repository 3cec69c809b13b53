/*
 * Builds the operand texts of expression errors and throws them as RuntimeError. Syntax and
 * unknown name errors quote the whole expression with a position through where; the other two
 * carry just the operation.
 */
#include "dbfcdx/expr/errors.h"

#include "base/ascii.h"

namespace dbfcdx::expr {

namespace {

// For the text A+ and pos 3 this gives 'A+' at position 3; pos is printed unchanged, so callers
// pass it 1-based.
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
    throw RuntimeError::syntaxError(std::move(operand));
}

void throwUnknownName(RuntimeError (*error)(std::string operand), std::string_view name, std::string_view text,
                      size_t pos) {
    throw error(base::upperAscii(name) + " in " + where(text, pos));
}

void throwArgumentError(int code, std::string_view operation) {
    throw RuntimeError::argumentError(code, std::string(operation));
}

void throwStringOverflow(std::string_view operation) {
    throw RuntimeError::stringOverflow(std::string(operation));
}

}  // namespace dbfcdx::expr
