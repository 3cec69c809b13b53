// The central balance table: one row per product and store, ordered by its
// tag on the product code right-aligned in 6, then the store number
// right-aligned in 4. Both jobs write it; the program never creates it.
#pragma once

#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/table_schema.h"

namespace zova {

constexpr std::string_view kBalanceTable = "se_prdlj";  // also its tag's name
constexpr std::string_view kBalanceKey = "Str(pcod,6)+str(fLoja,4)";
constexpr int kProductKeyWidth = 6;
constexpr int kStoreKeyWidth = 4;

// The fields the jobs read and write.
namespace balance {
enum Field : size_t {
    Code,         // pcod: product code
    Store,        // floja: store number
    Registered,   // pdatacad: first entry (or the product's registration)
    Purchased,    // pdatacomp: latest entry
    Stamp,        // fdataref: the store table's date and time when the row was written
    Stock,        // peatual: current stock
    Entries,      // se
    Sales,        // ss
    AdjustIn,     // sebal: stock counts, in
    AdjustOut,    // ssbal: stock counts, out
    TransferIn,   // setf
    TransferOut,  // sstf
    Age1,         // sst1 .. sst5: sales by age
    Age2,
    Age3,
    Age4,
    Age5,
    Trend,        // tendencia: "+" or "-"
    kCount
};
}  // namespace balance

inline constexpr FieldUses<balance::kCount> kBalanceFields = {{
    {"pcod", kNumberTypes},
    {"floja", kNumberTypes},
    {"pdatacad", kDateTypes},
    {"pdatacomp", kDateTypes},
    {"fdataref", kTimestampTypes},
    {"peatual", kNumberTypes},
    {"se", kNumberTypes},
    {"ss", kNumberTypes},
    {"sebal", kNumberTypes},
    {"ssbal", kNumberTypes},
    {"setf", kNumberTypes},
    {"sstf", kNumberTypes},
    {"sst1", kNumberTypes},
    {"sst2", kNumberTypes},
    {"sst3", kNumberTypes},
    {"sst4", kNumberTypes},
    {"sst5", kNumberTypes},
    {"tendencia", kCharTypes},
}};
static_assert(everyFieldNamed(kBalanceFields));

// The chain's layout of the table, which the sample chains and the tests
// create: the fields above with their widths.
std::vector<dbfcdx::FieldDesc> balanceStructure();

}  // namespace zova
