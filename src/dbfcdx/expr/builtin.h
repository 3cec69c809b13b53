// Built-in evaluators for the usual shapes of index keys and FOR conditions,
// evaluated on every record of the biggest tables:
//   - a key of field texts joined with +: STR(<number field>, <its width>),
//     <character field>, DTOS(<date field>);
//   - a condition that is an .AND./.OR./.NOT. tree of comparisons of a field
//     with a constant (a character field with a text, $ included; a number
//     field with 0) and deleted().
// The text stays what it is (it is what an index stores and what the
// general evaluator compiles); a built-in evaluator only computes the same
// values with one call per record, reading the record image in place. Each
// gives exactly the general tree's value, by construction: it reads the
// same bytes the general path decodes and hands the whole record to the
// general tree (kept beside it) whenever a field's text is not of the plain
// shape it can prove its answer for.
#pragma once

#include <string_view>

#include "dbfcdx/expr/expression.h"
#include "dbfcdx/expr/node.h"

namespace dbfcdx::expr {

// The built-in evaluator of text, holding `general` (the tree compiled from
// the same text); `general` itself when text is of none of the shapes above
// or the source does not keep a record image with the fields it reads.
NodePtr withBuiltin(std::string_view text, RecordSource& source, NodePtr general);

}  // namespace dbfcdx::expr
