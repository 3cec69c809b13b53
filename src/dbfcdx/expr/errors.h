// The runtime errors the expression compiler and its evaluators raise.
#pragma once

#include <string>
#include <string_view>

#include "dbfcdx/error.h"

namespace dbfcdx::expr {

// BASE code of "Argument error" for a condition that is not logical (IIF, FOR and WHILE conditions).
inline constexpr int kConditionalCode = 1066;

// BASE/1449 "Syntax error": "'<text>' at position <pos>: <what>" (pos 1-based).
[[noreturn]] void throwSyntaxError(std::string_view text, size_t pos, std::string_view what);

// An unknown name, made by `error` (RuntimeError::undefinedFunction,
// aliasMissing or variableMissing) with the operand
// "<NAME> in '<text>' at position <pos>".
[[noreturn]] void throwUnknownName(RuntimeError (*error)(std::string operand), std::string_view name,
                                   std::string_view text, size_t pos);

// BASE/<code> "Argument error": operand is the operator or function name.
[[noreturn]] void throwArgumentError(int code, std::string_view operation);

// BASE/1209 "String overflow" of the operator or function.
[[noreturn]] void throwStringOverflow(std::string_view operation);

}  // namespace dbfcdx::expr
