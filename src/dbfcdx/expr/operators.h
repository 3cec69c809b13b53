// Operator nodes: arithmetic, concatenation, comparison and logic.
//
// Character comparison follows dBASE with exact matching off: `=` is true
// when the left text begins with the right one (an empty right text always
// matches, a shorter left text never does). `<` `<=` `>` `>=` order texts
// bytewise over the length of the right text, consistently with `=`: a left
// text that begins with the right one compares equal, and a left text that
// is a proper beginning of the right one is smaller. `==` compares exactly:
// same bytes and same length. `<>` `#` `!=` are the negation of `=`.
#pragma once

#include <string_view>

#include "dbfcdx/expr/node.h"

namespace dbfcdx::expr {

enum class BinaryOp {
    Add, Subtract, Multiply, Divide, Modulo,
    Equal, ExactEqual, NotEqual, Less, LessEqual, Greater, GreaterEqual,
    Contains,  // $: left text found in right text
    And, Or,
};

// Builds the node. Throws BASE "Argument error" naming the operator when
// the operand types are known now and the operator does not take them.
NodePtr makeBinary(BinaryOp op, NodePtr left, NodePtr right);
NodePtr makeNegate(NodePtr operand);     // unary minus
NodePtr makeUnaryPlus(NodePtr operand);  // unary plus: numbers only, the value itself
NodePtr makeNot(NodePtr operand);        // .NOT. and !

// dBASE comparison with exact matching off (see above): <0, 0, >0.
int compareNonExact(std::string_view left, std::string_view right);

// What the comparison op (`==` included) of two operands gives, from the
// three-way result c of left against right (<0, 0, >0): for operands that
// == compares as equal exactly when c is 0 (numbers that are not NaN).
bool comparisonOutcome(BinaryOp op, int c);
// A comparison or $ of two texts, as the operators decide it.
bool textTest(BinaryOp op, std::string_view left, std::string_view right);

// date + days; the empty date when the result leaves years 1 to 9999.
Date addDays(Date d, double days);
// timestamp + days with fraction; the empty timestamp outside years 1 to 9999.
Timestamp addDays(Timestamp t, double days);

}  // namespace dbfcdx::expr
