// The two balance jobs of the store loop. Each reads its store table and
// the balance table, and returns what it counted; the caller ends the visit
// with that.
#pragma once

#include <string_view>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/movement_tables.h"
#include "zova_divavizurov/product_table.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/visit.h"

namespace zova {

// Copies every product's stock of the store into the balance table, adding
// the rows it does not know yet.
JobCounts stockSnapshotJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit);
// Recomputes the movement totals of every balance row of the store.
JobCounts movementAggregationJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit);

}  // namespace zova
