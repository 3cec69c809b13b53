/*
 * Compiles expression text into a node tree by recursive descent, with one method for each level
 * of binding, from parseOr, the loosest, down to parsePrimary. The constructor splits the whole
 * text into tokens, and peek and take then walk through them by way of next_. Names are resolved
 * and operand types checked while the tree is built, so unknown fields, functions and aliases are
 * reported with their position. One limit bounds the recursion of the parser, another the height
 * of the tree.
 */
#include "dbfcdx/expr/parser.h"

#include <string>
#include <vector>

#include "base/ascii.h"
#include "dbfcdx/expr/errors.h"
#include "dbfcdx/expr/functions.h"
#include "dbfcdx/expr/leaves.h"
#include "dbfcdx/expr/lexer.h"
#include "dbfcdx/expr/operators.h"

namespace dbfcdx::expr {

namespace {

using TK = TokenKind;

// An unknown alias in an expression text: nothing to try again.
RuntimeError aliasMissing(std::string operand) { return RuntimeError::aliasMissing(std::move(operand)); }

// These two aliases, in any letter case, mean the parser's own source and are recognised before
// the resolver is asked.
bool isAliasOfRecordSource(std::string_view alias) {
    return base::equalIgnoringCase(alias, "FIELD") || base::equalIgnoringCase(alias, "_FIELD");
}

class Parser {
public:
    // Holds a view of the text for error messages, so the text must outlive the parser. aliases
    // may be null; then only the aliases of the source itself are known.
    Parser(std::string_view text, RecordSource& source, AliasResolver* aliases)
        : text_(text), source_(source), aliases_(aliases), tokens_(tokenize(text)) {}

    NodePtr run() {
        if (peek().kind == TK::End) fail(peek(), "empty expression");
        NodePtr root = parseOr();
        // parseOr stops at the first token it cannot use, so leftovers such as the second name in
        // "A B" are caught here.
        if (peek().kind != TK::End) fail(peek(), describe(peek()));
        return root;
    }

private:
    // Counts the nesting of the recursive descent.
    class Nesting {
    public:
        // Raised on entry and lowered on leaving the scope, also when an exception passes. Without
        // the limit, a long run of opening parentheses could exhaust the call stack.
        Nesting(Parser& p, const Token& at) : p_(p) {
            if (++p_.nesting_ > kMaxNesting) p_.fail(at, "expression nested too deeply");
        }
        ~Nesting() { --p_.nesting_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

    private:
        Parser& p_;
    };

    [[noreturn]] void fail(const Token& at, std::string_view what) { throwSyntaxError(text_, at.pos, what); }

    const Token& peek() const { return tokens_[next_]; }
    // Stays on the final End token instead of moving past it, which keeps peek() within the
    // vector. The references handed out stay valid because tokens_ does not change after
    // construction.
    const Token& take() { return tokens_[next_ < tokens_.size() - 1 ? next_++ : next_]; }
    void expect(TK kind, std::string_view what) {
        if (peek().kind != kind) fail(peek(), std::string(describe(peek())) + ", " + std::string(what) + " expected");
        take();
    }

    // Covers what Nesting cannot see: 1 + 1 + 1 + ... is parsed in a loop without deeper
    // recursion, yet each operator adds a level to the tree, and evaluating or destroying it
    // recurses through them.
    NodePtr bounded(NodePtr node, const Token& at) {
        if (node->height() > kMaxTreeHeight) fail(at, "expression too complex");
        return node;
    }

    NodePtr binary(BinaryOp op, NodePtr l, NodePtr r, const Token& at) {
        return bounded(makeBinary(op, std::move(l), std::move(r)), at);
    }

    NodePtr parseOr() {
        // Parentheses and function arguments come back through here, so this guard counts each of
        // them.
        Nesting guard(*this, peek());
        NodePtr left = parseAnd();
        while (peek().kind == TK::Or) {
            const Token& op = take();
            left = binary(BinaryOp::Or, std::move(left), parseAnd(), op);
        }
        return left;
    }

    NodePtr parseAnd() {
        NodePtr left = parseNot();
        while (peek().kind == TK::And) {
            const Token& op = take();
            left = binary(BinaryOp::And, std::move(left), parseNot(), op);
        }
        return left;
    }

    // .NOT. binds more loosely than a comparison: .NOT. A = B negates the result of A = B. Calling
    // itself allows repeated .NOT., each counted as nesting.
    NodePtr parseNot() {
        if (peek().kind != TK::Not) return parseRelational();
        const Token& op = take();
        Nesting guard(*this, op);
        return bounded(makeNot(parseNot()), op);
    }

    NodePtr parseRelational() {
        NodePtr left = parseAdditive();
        BinaryOp op;
        // $ shares this level with the comparisons, and chains group to the left: A = B = C
        // compares the logical result of A = B with C.
        while (relationalOperator(peek().kind, op)) {
            const Token& at = take();
            left = binary(op, std::move(left), parseAdditive(), at);
        }
        return left;
    }

    NodePtr parseAdditive() {
        NodePtr left = parseMultiplicative();
        while (peek().kind == TK::Plus || peek().kind == TK::Minus) {
            const Token& at = take();
            BinaryOp op = at.kind == TK::Plus ? BinaryOp::Add : BinaryOp::Subtract;
            // Taking the left side as finished before reading the next operand makes 10 - 4 - 3
            // give 3.
            left = binary(op, std::move(left), parseMultiplicative(), at);
        }
        return left;
    }

    NodePtr parseMultiplicative() {
        NodePtr left = parseUnary();
        while (peek().kind == TK::Star || peek().kind == TK::Slash || peek().kind == TK::Percent) {
            const Token& at = take();
            BinaryOp op = at.kind == TK::Star ? BinaryOp::Multiply
                          : at.kind == TK::Slash ? BinaryOp::Divide : BinaryOp::Modulo;
            left = binary(op, std::move(left), parseUnary(), at);
        }
        return left;
    }

    // Prefix + and -; a .NOT. in operand position (a = !b) applies to what follows.
    NodePtr parseUnary() {
        TK kind = peek().kind;
        if (kind != TK::Plus && kind != TK::Minus && kind != TK::Not) return parsePrimary();
        const Token& op = take();
        Nesting guard(*this, op);
        // Goes back to parseNot, so the negation covers a whole comparison: A = !B = C reads as A
        // = !(B = C).
        if (kind == TK::Not) return bounded(makeNot(parseNot()), op);
        NodePtr operand = parseUnary();
        return bounded(kind == TK::Minus ? makeNegate(std::move(operand)) : makeUnaryPlus(std::move(operand)), op);
    }

    NodePtr parsePrimary() {
        const Token& t = take();
        switch (t.kind) {
            case TK::Number: return makeConstant(Value::number(t.number));
            case TK::String: return makeConstant(Value::chars(t.text));
            case TK::DateLiteral: return makeConstant(Value::ofDate(t.date));
            case TK::Logical: return makeConstant(Value::logical(t.logical));
            case TK::LeftParen: {
                // Parentheses leave no node behind; they only decide the grouping.
                NodePtr inner = parseOr();
                expect(TK::RightParen, "')'");
                return inner;
            }
            case TK::Name:
                // The following token decides what a name is, so a field and a function may share
                // one.
                if (peek().kind == TK::LeftParen) return parseCall(t);
                if (peek().kind == TK::Arrow) return parseAliasedField(t);
                return fieldOf(source_, t);
            default:
                fail(t, describe(t));
        }
    }

    NodePtr parseCall(const Token& name) {
        const FunctionInfo* f = findFunction(name.text);
        if (!f) throwUnknownName(RuntimeError::undefinedFunction, name.text, text_, name.pos);
        take();  // (
        // An argument counts twice toward the limit, once here and once in parseOr.
        Nesting guard(*this, name);
        std::vector<NodePtr> args;
        if (peek().kind != TK::RightParen) {
            for (;;) {
                // Tested before the next argument is parsed, so one too many is reported at the
                // function's name rather than by an error inside that argument.
                if (args.size() == f->maxArgs) fail(name, argCountText(*f));
                args.push_back(parseOr());
                if (peek().kind != TK::Comma) break;
                take();
            }
        }
        expect(TK::RightParen, "')'");
        if (args.size() < f->minArgs) fail(name, argCountText(*f));
        return bounded(makeCall(*f, std::move(args), source_), name);
    }

    static std::string argCountText(const FunctionInfo& f) {
        std::string s(f.name);
        if (f.maxArgs == 0) return s + " takes no arguments";
        s += " takes ";
        s += std::to_string(f.minArgs);
        // A range reads "1 to 3"; the singular is used only when the maximum is 1.
        if (f.maxArgs != f.minArgs) s += " to " + std::to_string(f.maxArgs);
        s += f.maxArgs == 1 ? " argument" : " arguments";
        return s;
    }

    NodePtr parseAliasedField(const Token& alias) {
        take();  // ->
        const Token& field = take();
        if (field.kind != TK::Name) fail(field, describe(field) + ", field name expected");
        RecordSource* source = nullptr;
        if (isAliasOfRecordSource(alias.text)) source = &source_;
        else if (aliases_) source = aliases_->findAlias(alias.text);
        if (!source) throwUnknownName(aliasMissing, alias.text, text_, alias.pos);
        // The field is looked up in the aliased source, which may differ from the one that
        // unqualified names use.
        return fieldOf(*source, field);
    }

    NodePtr fieldOf(RecordSource& source, const Token& name) {
        int index = source.fieldIndex(name.text);
        // A negative index means that the source has no such field.
        if (index < 0)
            throwUnknownName(RuntimeError::variableMissing, name.text, text_, name.pos);
        return makeFieldRead(source, index);
    }

    std::string_view text_;
    RecordSource& source_;
    AliasResolver* aliases_;
    std::vector<Token> tokens_;
    size_t next_ = 0;
    int nesting_ = 0;
};

}  // namespace

// Leaves op unchanged when it returns false, so callers may read it only after true.
bool relationalOperator(TokenKind kind, BinaryOp& op) {
    switch (kind) {
        case TK::Equal: op = BinaryOp::Equal; return true;
        case TK::ExactEqual: op = BinaryOp::ExactEqual; return true;
        case TK::NotEqual: op = BinaryOp::NotEqual; return true;
        case TK::Less: op = BinaryOp::Less; return true;
        case TK::LessEqual: op = BinaryOp::LessEqual; return true;
        case TK::Greater: op = BinaryOp::Greater; return true;
        case TK::GreaterEqual: op = BinaryOp::GreaterEqual; return true;
        case TK::Dollar: op = BinaryOp::Contains; return true;
        default: return false;
    }
}

NodePtr parseExpression(std::string_view text, RecordSource& source, AliasResolver* aliases) {
    // The parser lives only for this call; the tree is all that remains of it.
    return Parser(text, source, aliases).run();
}

}  // namespace dbfcdx::expr
