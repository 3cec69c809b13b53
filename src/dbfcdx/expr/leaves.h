// Leaves of the evaluator tree: constants and field reads.
#pragma once

#include "dbfcdx/expr/expression.h"
#include "dbfcdx/expr/node.h"

namespace dbfcdx::expr {

NodePtr makeConstant(Value value);

// Reads field `index` of the current record of `source` (bound at compile time).
NodePtr makeFieldRead(RecordSource& source, int index);

// The type a field of that type letter reads as.
ValueType fieldValueType(char typeLetter);

}  // namespace dbfcdx::expr
