// The bodies of the built-in functions, grouped by what they work on.
#pragma once

#include "dbfcdx/expr/functions.h"

namespace dbfcdx::expr::body {

// Text (function_text.cpp)
void upper(FunctionNode& f);
void lower(FunctionNode& f);
void left(FunctionNode& f);
void right(FunctionNode& f);
void substr(FunctionNode& f);
void rtrim(FunctionNode& f);
void ltrim(FunctionNode& f);
void alltrim(FunctionNode& f);
void padl(FunctionNode& f);
void padr(FunctionNode& f);
void padc(FunctionNode& f);
void space(FunctionNode& f);
void replicate(FunctionNode& f);
void len(FunctionNode& f);

// Numbers (function_number.cpp)
// STR(n) without a width.
inline constexpr long long kDefaultStrWidth = 10;
void str(FunctionNode& f);
void val(FunctionNode& f);
void abs(FunctionNode& f);
void int_(FunctionNode& f);
void round(FunctionNode& f);

// Dates and timestamps (function_date.cpp)
void dtos(FunctionNode& f);
void dtoc(FunctionNode& f);
void ctod(FunctionNode& f);
void ttos(FunctionNode& f);
void year(FunctionNode& f);
void month(FunctionNode& f);
void day(FunctionNode& f);

// Record and general (function_misc.cpp)
void deleted(FunctionNode& f);
void recno(FunctionNode& f);
void empty(FunctionNode& f);
NodePtr makeIif(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource& source);

}  // namespace dbfcdx::expr::body
