// The heal: a run cut short (killed, crashed, a power cut, ended by a fatal
// error) leaves its mark in the central directory; the next run finds it and
// heals the files the unfinished run may have left half-done before it
// touches any data.
#pragma once

#include <string>
#include <string_view>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/run_context.h"

namespace zova {

// The run mark in the central directory: there while a run is under way,
// and after a run that did not end normally. Not a table name: no other
// program of the chain opens it.
inline constexpr std::string_view kRunMark = "zova_divavizurov.run";

// Each of these is called while holding the chain's run guard.

// Whether the mark of an earlier run is there: that run did not end
// normally. A mark that cannot be looked at may be a dead run's: the
// runtime error naming it ends the run.
bool lastRunDidNotEnd(const std::string& centralDir);

// The heal after a run that did not end normally: its scratch tables are
// dropped, the central tables it writes are checked and mended, and leftover
// temporaries and signature files that are not whole are removed, each
// repair logged in the program log. What cannot be mended raises the
// runtime error naming the file.
void heal(dbfcdx::Engine& engine, const RunContext& ctx);

// Leaves this run's mark, durably (a temporary left by an earlier run cut
// short while it wrote its mark goes first).
void markRunStarted(const RunContext& ctx);

// The normal end: the mark cleared. The fatal report never calls it.
void clearRunMark(const std::string& centralDir);

}  // namespace zova
