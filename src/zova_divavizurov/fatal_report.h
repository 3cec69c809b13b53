// The program-wide fatal error report.
#pragma once

#include <string>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"

namespace zova {

// Writes the report (message and choices to standard output, message and
// "Called from" lines to standard error, then a line naming the last table
// whose open failed quietly, when one did), closes every open table of the
// engine and ends the process with exit code 1.
[[noreturn]] void fatalReport(const dbfcdx::RuntimeError& error, dbfcdx::Engine& engine);

// The two texts, for tests: what goes to stdout and to stderr.
std::string fatalStdoutText(const dbfcdx::RuntimeError& error);
std::string fatalStderrText(const dbfcdx::RuntimeError& error);
// The line after them for an open that failed quietly ("" for none).
std::string quietRefusalText(const dbfcdx::OpenRefusal& refusal);

}  // namespace zova
