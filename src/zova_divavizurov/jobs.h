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
// The optional second movement table of a store; its index is made once.
inline constexpr std::string_view kSecondTable = "se_movnf_idx";

// The store tables the jobs read, in the order the store loop visits them.
constexpr std::string_view kProductTable = "se_prod";
constexpr std::string_view kMovementTable = "se_movnf";

// Copies every product's stock of the store into the balance table, adding
// the rows it does not know yet.
JobCounts stockSnapshotJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit);
// Recomputes the movement totals of every balance row of the store.
JobCounts movementAggregationJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit);

}  // namespace zova
