// Built-in evaluators for the few key and FOR texts the chain's tables
// carry on every record of their biggest tables: the movement filter and the
// movement and balance keys. The text stays what it is (it is what an index
// stores and what the general evaluator compiles); a built-in evaluator only
// computes the same values with one call per record, reading the record
// image in place. Each gives exactly the general tree's value, by
// construction: it reads the same bytes the general path decodes and hands
// the whole record to the general tree (kept beside it) whenever a field's
// text is not of the plain shape it can prove its answer for.
#pragma once

#include <string_view>

#include "dbfcdx/expr/expression.h"
#include "dbfcdx/expr/node.h"

namespace dbfcdx::expr {

// The built-in evaluator of text, holding `general` (the tree compiled from
// the same text); `general` itself when text is none of the recognised ones
// (exact text, letter case included) or the source does not keep a record
// image with the fields of the kinds the evaluator reads.
NodePtr withBuiltin(std::string_view text, RecordSource& source, NodePtr general);

}  // namespace dbfcdx::expr
