// Record functions, EMPTY and IIF.
#include "dbfcdx/expr/errors.h"
#include "dbfcdx/expr/function_bodies.h"

namespace dbfcdx::expr::body {

namespace {

// IIF(condition, then, else) / IF(...): only the chosen branch is evaluated,
// and its value is the result (not copied).
class IifNode final : public Node {
public:
    IifNode(const FunctionInfo& info, std::vector<NodePtr> args)
        : Node(args[1]->staticType() == args[2]->staticType() ? args[1]->staticType() : ValueType::Nil),
          info_(info), args_(std::move(args)) {
        for (const NodePtr& a : args_) addChildHeight(*a);
    }
    const Value& eval() override {
        const Value& c = args_[0]->eval();
        if (c.type != ValueType::Logical) throwArgumentError(info_.code, info_.name);
        return args_[c.log ? 1 : 2]->eval();
    }

private:
    const FunctionInfo& info_;
    std::vector<NodePtr> args_;
};

}  // namespace

void deleted(FunctionNode& f) { f.setLogical(f.source().deleted()); }

void recno(FunctionNode& f) { f.setNumber(double(f.source().recNo())); }

// EMPTY(value): a text of blanks (spaces, tabs, CR, LF) or none, 0, the empty
// date or timestamp, false.
void empty(FunctionNode& f) {
    const Value& v = f.arg(0);
    bool result = false;
    switch (v.type) {
        case ValueType::Character:
            result = v.str.find_first_not_of(" \t\r\n") == std::string::npos;
            break;
        case ValueType::Numeric: result = v.num == 0; break;
        case ValueType::Date: result = v.date.empty(); break;
        case ValueType::Timestamp: result = v.ts.empty(); break;
        case ValueType::Logical: result = !v.log; break;
        default: f.fail();
    }
    f.setLogical(result);
}

NodePtr makeIif(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource&) {
    return std::make_unique<IifNode>(info, std::move(args));
}

}  // namespace dbfcdx::expr::body
