// Compiles dBASE expression text into an evaluator tree.
//
// Precedence, loosest first: .OR.; .AND.; .NOT. and !; the comparisons
// = == <> # != < <= > >= and $; + and -; * / and %; unary + and -. Binary
// operators of one level group from the left. Field names are bound when
// compiling: plain names in the record source, alias->name through the alias
// resolver (FIELD->name and _FIELD->name in the record source).
#pragma once

#include <string_view>

#include "dbfcdx/expr/expression.h"
#include "dbfcdx/expr/lexer.h"
#include "dbfcdx/expr/node.h"
#include "dbfcdx/expr/operators.h"

namespace dbfcdx::expr {

// Deepest nesting of parentheses, calls and prefix operators accepted.
inline constexpr int kMaxNesting = 100;
// Tallest evaluator tree accepted (bounds the recursion of every evaluation).
inline constexpr int kMaxTreeHeight = 256;

NodePtr parseExpression(std::string_view text, RecordSource& source, AliasResolver* aliases);

// The comparison (or $) a token stands for; false for any other token.
bool relationalOperator(TokenKind kind, BinaryOp& op);

}  // namespace dbfcdx::expr
