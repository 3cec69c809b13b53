// dBASE expressions: compiled once from their text, evaluated per record.
//
// Used for index key and FOR texts (also those another program stored in an
// index file), and for the conditions of evaluate and copy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dbfcdx/value.h"

namespace dbfcdx {

// Field description as an expression (and the structure description) sees it.
struct FieldDesc {
    std::string name;  // upper-case, at most 10 characters
    char type = 'C';   // C N F D L I @ T (others read as opaque character bytes)
    int length = 0;
    int decimals = 0;
};

// What an expression reads: the current record of one table.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // 0-based index of the field of that name (letter case ignored), -1 when none.
    virtual int fieldIndex(std::string_view name) const = 0;
    virtual const FieldDesc& fieldDesc(int index) const = 0;
    // Reads the field of the current record into out (reusing out.str's capacity).
    // Past the last record every field reads blank.
    virtual void readField(int index, Value& out) const = 0;
    virtual bool deleted() const = 0;
    virtual int64_t recNo() const = 0;

    // Where field `index` of the current record is stored, for fast paths
    // that read its bytes in place: at *base + offset, *base following the
    // source from record to record. readField must then decode those same
    // bytes as the table layer does (a C field: the bytes themselves; N and
    // F: the number their text reads as; D: the date of "YYYYMMDD", the
    // empty date for any other text). False (the default) when the source
    // keeps no record image: its fields are then only read through readField.
    virtual bool fieldBytes(int /*index*/, const char* const*& /*base*/, size_t& /*offset*/) const { return false; }
};

// Finds the record source of an alias for "alias->field" references.
class AliasResolver {
public:
    virtual ~AliasResolver() = default;
    virtual RecordSource* findAlias(std::string_view alias) = 0;  // nullptr when none
};

class Expression {
public:
    virtual ~Expression() = default;

    // Compiles text against `source` (fields without alias) and `aliases`
    // (may be null). Throws RuntimeError on an unknown name or bad syntax:
    // BASE/1449 "Syntax error" or BASE/1003 "Variable does not exist", with
    // the text and the 1-based position in the operand (also BASE/1001
    // "Undefined function" and BASE/1002 "Alias does not exist"), and BASE
    // "Argument error" when operand types known at compile time do not fit.
    static std::unique_ptr<Expression> compile(std::string_view text, RecordSource& source,
                                               AliasResolver* aliases = nullptr);

    // Evaluates on the current record of the bound sources. The returned value
    // lives in the expression and is overwritten by the next call. After the
    // first evaluation no allocation happens for the expressions the program
    // uses (field reads, STR, DTOS, +, comparisons, $, logic).
    // Throws RuntimeError on a runtime type error (BASE/1081 "Argument error", ...).
    virtual const Value& evaluate() = 0;

    // Evaluates and converts to a logical (a non-logical result is an error).
    virtual bool evaluateLogical() = 0;

    // Writes the value into out when it is character text of exactly
    // `length` bytes that the expression gives without building a Value (a
    // key of field texts computed by a built-in evaluator, on the usual
    // field texts); false otherwise, with out unspecified: evaluate() gives
    // the value then. For keys computed over every record of a table.
    virtual bool writeText(char* /*out*/, size_t /*length*/) { return false; }

    // The type of the result, known after compilation (Nil when it depends on data).
    virtual ValueType resultType() const = 0;

    // The text as given.
    virtual const std::string& text() const = 0;
};

}  // namespace dbfcdx
