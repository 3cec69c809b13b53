// The runtime errors the expression compiler and its evaluators raise.
#pragma once

#include <string>
#include <string_view>

#include "dbfcdx/error.h"

namespace dbfcdx::expr {

// BASE codes of compile errors.
inline constexpr int kUndefinedFunctionCode = 1001;
inline constexpr int kAliasMissingCode = 1002;
inline constexpr int kVariableMissingCode = 1003;
inline constexpr int kSyntaxErrorCode = 1449;
// BASE code of an overlong string result.
inline constexpr int kStringOverflowCode = 1209;
// BASE code of a condition that is not logical (IIF, FOR and WHILE conditions).
inline constexpr int kConditionalCode = 1066;

// BASE/1449 "Syntax error": "'<text>' at position <pos>: <what>" (pos 1-based).
[[noreturn]] void throwSyntaxError(std::string_view text, size_t pos, std::string_view what);

// An unknown name: "<NAME> in '<text>' at position <pos>", with `code` one of
// the compile codes above and its description.
[[noreturn]] void throwUnknownName(int code, std::string_view description, std::string_view name,
                                   std::string_view text, size_t pos);

// BASE/<code> "Argument error": operand is the operator or function name.
[[noreturn]] void throwArgumentError(int code, std::string_view operation);

// BASE/1209 "String overflow" of the operator or function.
[[noreturn]] void throwStringOverflow(std::string_view operation);

}  // namespace dbfcdx::expr
