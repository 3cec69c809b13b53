// Functions of dBASE expressions: the table of known functions and the node
// that evaluates a call.
//
// A name matches a function without regard to letter case, either exactly
// or, with at least 4 letters, as the beginning of exactly one function's
// name (SUBS is SUBSTR, ALLT is ALLTRIM); an exact name always wins, so DTOS
// and DTOC stay apart.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/expr/expression.h"
#include "dbfcdx/expr/node.h"

namespace dbfcdx::expr {

class FunctionNode;
struct FunctionInfo;

using FunctionBody = void (*)(FunctionNode& call);
using FunctionMaker = NodePtr (*)(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource& source);

inline constexpr size_t kMaxFunctionArgs = 3;
// Shortest abbreviation of a function name that is accepted.
inline constexpr size_t kMinAbbreviation = 4;

struct FunctionInfo {
    std::string_view name;
    int code;                          // BASE code of its argument error
    size_t minArgs, maxArgs;
    unsigned argTypes[kMaxFunctionArgs];  // accepted types of each argument (type bit masks)
    ValueType result;                  // Nil when it depends on the arguments
    FunctionBody body;                 // evaluates a call, or null when `make` builds its own node
    FunctionMaker make;
};

// The function a name denotes (exactly or by a unique abbreviation), or null.
const FunctionInfo* findFunction(std::string_view name);

// Builds a call; the argument count is already checked. Throws BASE
// "Argument error" naming the function when an argument's type, known now,
// is not accepted.
NodePtr makeCall(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource& source);

// A call evaluated by its function's body, which reads the arguments through
// arg() and writes result().
class FunctionNode final : public Node {
public:
    FunctionNode(const FunctionInfo& info, std::vector<NodePtr> args, RecordSource& source);
    const Value& eval() override {
        info_.body(*this);
        return result_;
    }

    size_t argCount() const { return args_.size(); }
    // Evaluates argument i and checks its type.
    const Value& arg(size_t i);
    // Argument i as a whole number, truncated and held within int range.
    long long intArg(size_t i);
    Value& result() { return result_; }
    RecordSource& source() { return source_; }
    const FunctionInfo& info() const { return info_; }

    // Sets a character result of `length` bytes, contents left to the caller.
    // Throws "String overflow" above the longest string.
    char* charResult(size_t length);
    void setChars(std::string_view text);
    void setNumber(double n) { result_.type = ValueType::Numeric; result_.num = n; }
    void setLogical(bool b) { result_.type = ValueType::Logical; result_.log = b; }
    void setDate(Date d) { result_.type = ValueType::Date; result_.date = d; }

    [[noreturn]] void fail() const;

private:
    const FunctionInfo& info_;
    std::vector<NodePtr> args_;
    RecordSource& source_;
};

// Number to int range: truncated toward zero, NaN as 0.
long long clampToInt(double v);

}  // namespace dbfcdx::expr
