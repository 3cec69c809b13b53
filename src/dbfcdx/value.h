// Values of table fields and expressions: dates, timestamps and the typed value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/date.h"

namespace dbfcdx {

// Dates and timestamps are the base library's; the engine's names for them.
using base::Date;
using base::Timestamp;
using base::isRealDate;
using base::makeDate;
using base::splitDate;
using base::dtos;
using base::dtosInto;
using base::parseDtos;
using base::makeTimestamp;
using base::timestampDiffDays;

enum class ValueType : uint8_t { Nil, Character, Numeric, Date, Timestamp, Logical };

// A typed value. A plain struct, not a variant, so that an evaluator can keep
// one per node and reuse the string's capacity: no allocation per record.
struct Value {
    ValueType type = ValueType::Nil;
    std::string str;      // Character
    double num = 0;       // Numeric
    Date date;            // Date
    Timestamp ts;         // Timestamp
    bool log = false;     // Logical

    static Value chars(std::string_view s) { Value v; v.type = ValueType::Character; v.str.assign(s); return v; }
    static Value number(double n) { Value v; v.type = ValueType::Numeric; v.num = n; return v; }
    static Value ofDate(Date d) { Value v; v.type = ValueType::Date; v.date = d; return v; }
    static Value ofTimestamp(Timestamp t) { Value v; v.type = ValueType::Timestamp; v.ts = t; return v; }
    static Value logical(bool b) { Value v; v.type = ValueType::Logical; v.log = b; return v; }
};

}  // namespace dbfcdx
