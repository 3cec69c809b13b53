// The run's looks at the files it reads and writes. Only the operating
// system's "not there" makes a file missing. A look that fails for any other
// reason (a file server that blinked) ends the run with the fatal report
// naming the file and the operating system's code, before anything is
// written on the strength of a wrong answer: a registry or run log made anew
// over the real one, a heal skipped, a table's movements left out. Each look
// marks the place it is called from in the routine trace.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"
#include "zova_divavizurov/routine_stack.h"

namespace zova {

// Whether the file is there (letter case of the name ignored; directories
// and hidden files do not count). DBFCDX/1001 "Open error" naming the file
// when that cannot be told.
bool fileThere(const std::string& file, CallSite at = CallSite::current());

// The directory entry of a file; nothing when it is not there. The same
// error when that cannot be told.
std::optional<platform::DirEntry> listedFile(const std::string& file, CallSite at = CallSite::current());

// DBFCDX/1001 "Open error" naming the file, with the OS code of the failure.
[[noreturn]] void cannotTell(const std::string& file, const platform::Status& failure);

}  // namespace zova
