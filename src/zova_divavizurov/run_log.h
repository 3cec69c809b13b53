// The run log: each visit of a store table is recorded at its start and at
// its end in the central table "sync_log", in the table's signature file and
// in the report on standard output.
//
// A visit is recorded as done only when it ends with its table read: until
// then the signature file keeps the first line it had before the visit, so a
// run that fails half-way, or a job that could not open its table, leaves
// the table to be processed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/log_table.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/visit.h"

namespace zova {

// What the report says of a visit whose job read no record.
inline constexpr std::string_view kNotReadText = "Nao conseguiu acessar ";

// Records the start of a visit (run-log record, signature file, three report
// lines) and returns its run-log record number. Keeps the current work area.
int64_t startVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit,
                   CallSite calledFrom = CallSite::current());

// Records the end of a visit with what its job counted (run-log record
// completed, signature file rewritten, summary lines). Keeps the current
// work area.
void endVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit, const JobCounts& counts,
              CallSite calledFrom = CallSite::current());

// Seconds from `from` to `to`, with their fraction, across days.
double elapsedSeconds(dbfcdx::Timestamp to, dbfcdx::Timestamp from);

// Elapsed seconds as "1dd2h3m4s" (units: which of H, M, S to show).
std::string elapsedText(double seconds, std::string_view units = "DHMS");

}  // namespace zova
