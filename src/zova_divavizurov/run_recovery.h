// A run cut short (killed, crashed, a power cut, ended by a fatal error)
// leaves its mark in the central directory; the next run finds it and heals
// the files the unfinished run may have left half-done before it touches
// any data.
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

// Called while holding the chain's run guard (runGuardHeld false: the guard
// could not be taken, the registry walk reports why, and nothing is done
// here). When the mark of an earlier run is there, that run did not end
// normally: its scratch tables are dropped, the central tables it writes are
// checked and mended, and leftover temporaries and signature files that are
// not whole are removed, each repair logged in the program log. Then this
// run leaves its own mark. What cannot be mended raises the runtime error
// naming the file.
void beginRun(dbfcdx::Engine& engine, const RunContext& ctx, bool runGuardHeld);

// The normal end, still holding the run guard: every table closed (pending
// changes written) and the mark cleared. The fatal report never calls it.
void endRun(dbfcdx::Engine& engine, const std::string& centralDir);

}  // namespace zova
