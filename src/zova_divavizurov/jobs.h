// The two balance jobs of the store loop. Each reads its store table and
// the balance table, and returns what it counted; the caller ends the visit
// with that.
#pragma once

#include <string_view>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/visit.h"

namespace zova {

// The movement job's work table, scratch of one job: made under the first
// name where the file system allows it, else under the second, in the
// working directory.
inline constexpr std::string_view kWorkTable = "mem:_mov";
inline constexpr std::string_view kFallbackWorkTable = "tmp\\_mov";
// The optional second movement table of a store; its index is made once,
// with one tag named after the table (cut to a tag name's 10 characters).
inline constexpr std::string_view kSecondTable = "se_movnf_idx";

// The movements that count. The same text filters the copy into the work
// table and is stored as the FOR condition of the second table's index.
inline constexpr std::string_view kMovementFilter =
    "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()";
// The key of the work table's and the second table's index: product code
// right-aligned in 6, direction, date as YYYYMMDD.
inline constexpr std::string_view kMovementKey = "str(pcod,6)+mfges+dtos(mData)";

// The store tables the jobs read, in the order the store loop visits them.
constexpr std::string_view kProductTable = "se_prod";
constexpr std::string_view kMovementTable = "se_movnf";

// Copies every product's stock of the store into the balance table, adding
// the rows it does not know yet.
JobCounts stockSnapshotJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit);
// Recomputes the movement totals of every balance row of the store.
JobCounts movementAggregationJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit);

}  // namespace zova
