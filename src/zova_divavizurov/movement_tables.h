// A store's movement tables, "se_movnf" and the optional pre-indexed
// "se_movnf_idx", and the movement job's work table made from the first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/table_schema.h"

namespace zova {

constexpr std::string_view kMovementTable = "se_movnf";
// The optional second movement table of a store; its index is made once,
// with one tag named after the table (cut to a tag name's 10 characters).
inline constexpr std::string_view kSecondTable = "se_movnf_idx";
// The movement job's work table, scratch of one job: made under the first
// name where the file system allows it, else under the second, in the
// working directory.
inline constexpr std::string_view kWorkTable = "mem:_mov";
inline constexpr std::string_view kFallbackWorkTable = "tmp\\_mov";

// The movements that count. The same text filters the copy into the work
// table and is stored as the FOR condition of the second table's index.
inline constexpr std::string_view kMovementFilter =
    "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()";
// The key of the work table's and the second table's index: product code
// right-aligned in 6, direction, date as YYYYMMDD.
inline constexpr std::string_view kMovementKey = "str(pcod,6)+mfges+dtos(mData)";

// The fields of both movement tables: the job reads the first six (copied
// into the work table), the filter reads the last two as well.
namespace movement {
enum Field : size_t {
    Code,         // pCod
    Direction,    // mFgEs: "E" entry, "S" exit
    Quantity,     // mQuant
    Date,         // mData
    Kind,         // mTipoVen
    Counterpart,  // mCodForC
    kCopied,      // the fields above are copied into the work table
    Order = kCopied,  // fNumPed
    Document,         // mfNum
    kCount
};
}  // namespace movement

inline constexpr FieldUses<movement::kCount> kMovementFields = {{
    {"pCod", kNumberTypes},
    {"mFgEs", kCharTypes},
    {"mQuant", kNumberTypes},
    {"mData", kDateTypes},
    {"mTipoVen", kCharTypes},
    {"mCodForC", kNumberTypes},
    {"fNumPed", kNumberTypes},
    {"mfNum", kNumberTypes},
}};
static_assert(everyFieldNamed(kMovementFields));

// The names of the fields copied into the work table, in order.
std::vector<std::string> copiedMovementFields();

// The chain's layout of a movement table, as the sample chains and the
// tests create it.
std::vector<dbfcdx::FieldDesc> movementStructure();

}  // namespace zova
