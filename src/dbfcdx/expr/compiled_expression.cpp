// Expression::compile and the compiled expression it returns.
#include <string>

#include "dbfcdx/expr/builtin.h"
#include "dbfcdx/expr/errors.h"
#include "dbfcdx/expr/expression.h"
#include "dbfcdx/expr/parser.h"

namespace dbfcdx {

namespace {

class CompiledExpression final : public Expression {
public:
    CompiledExpression(std::string text, expr::NodePtr root) : text_(std::move(text)), root_(std::move(root)) {}

    const Value& evaluate() override { return root_->eval(); }

    bool evaluateLogical() override {
        const Value& v = root_->eval();
        // Checked on each value, since a root whose static type is Nil may yield another type on
        // some records.
        if (v.type != ValueType::Logical) throw RuntimeError::argumentError(expr::kConditionalCode, "conditional");
        return v.log;
    }

    bool writeText(char* out, size_t length) override { return root_->writeText(out, length); }

    ValueType resultType() const override { return root_->staticType(); }
    const std::string& text() const override { return text_; }

private:
    std::string text_;
    expr::NodePtr root_;
};

}  // namespace

std::unique_ptr<Expression> Expression::compile(std::string_view text, RecordSource& source, AliasResolver* aliases) {
    // parseExpression throws on a bad text before withBuiltin tokenizes it again; the root is then
    // either that tree or a faster node that owns it as fallback.
    expr::NodePtr root = expr::withBuiltin(text, source, expr::parseExpression(text, source, aliases));
    return std::make_unique<CompiledExpression>(std::string(text), std::move(root));
}

}  // namespace dbfcdx
