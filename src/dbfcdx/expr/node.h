// The evaluator tree of a compiled expression.
//
// Every node owns its result Value and overwrites it on each evaluation,
// reusing the string's capacity, so that evaluating a compiled expression
// allocates nothing once the strings have grown to their working size.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "dbfcdx/value.h"

namespace dbfcdx::expr {

// Longest character value an expression produces; longer results raise
// BASE/1209 "String overflow" (the xBase limit of a string value).
inline constexpr size_t kMaxStringLength = 65535;

// A field as stored in the current record image of its source: its bytes
// are at *base + offset, `length` of them.
struct StoredField {
    const char* const* base = nullptr;
    size_t offset = 0;
    size_t length = 0;
    char type = 'C';  // the field's type letter
    const char* bytes() const { return *base + offset; }
};

class Node {
public:
    virtual ~Node() = default;
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Evaluates on the current record. The reference stays valid until the
    // next evaluation of this node (it may be a child's result).
    virtual const Value& eval() = 0;

    // Appends the text this node evaluates to; false, with out unspecified,
    // when the value is not character text. Nodes that can produce their
    // text without a Value of their own (a C field, STR of a number field)
    // write it straight into out.
    virtual bool appendText(std::string& out) {
        const Value& v = eval();
        if (v.type != ValueType::Character) return false;
        out.append(v.str);
        return true;
    }

    // Writes the text this node evaluates to straight into out, when it is
    // character text of exactly `length` bytes that the node gives without a
    // Value (a built-in key over plain field texts); false otherwise, with
    // out unspecified: eval() gives the value then. Nothing is thrown.
    virtual bool writeText(char* /*out*/, size_t /*length*/) { return false; }

    // For shapes recognised at compile time: the value a constant always
    // yields, null for other nodes.
    virtual const Value* constant() const { return nullptr; }
    // The field a field read reads, when its source keeps the record image
    // (see RecordSource::fieldBytes); null otherwise.
    virtual const StoredField* storedField() const { return nullptr; }

    // The type every evaluation yields, or Nil when it depends on data.
    ValueType staticType() const { return type_; }
    // Nodes on the longest path down to a leaf, this one included.
    int height() const { return height_; }

protected:
    explicit Node(ValueType type) : type_(type) {}
    void setType(ValueType type) { type_ = type; }
    void addChildHeight(const Node& child) { height_ = std::max(height_, child.height() + 1); }
    // A node standing in for the general node it holds counts as that node.
    void heightOf(const Node& general) { height_ = general.height(); }

    Value result_;

private:
    ValueType type_;
    int height_ = 1;
};

using NodePtr = std::unique_ptr<Node>;

// Bit masks of value types, for the argument types an operator or function accepts.
inline constexpr unsigned typeBit(ValueType t) { return 1u << unsigned(t); }
inline constexpr unsigned kChar = typeBit(ValueType::Character);
inline constexpr unsigned kNum = typeBit(ValueType::Numeric);
inline constexpr unsigned kDate = typeBit(ValueType::Date);
inline constexpr unsigned kTime = typeBit(ValueType::Timestamp);
inline constexpr unsigned kLog = typeBit(ValueType::Logical);
inline constexpr unsigned kAnyType = kChar | kNum | kDate | kTime | kLog;

}  // namespace dbfcdx::expr
