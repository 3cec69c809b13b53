// Everything the program tells its operator: report lines and progress
// fragments on standard output, timestamped messages also in the program log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbfcdx/value.h"

namespace zova {

// The program log: the executable's full path + this.
inline constexpr std::string_view kProgramLogSuffix = ".log";
// The program's executable, without the ".exe" it has on Windows.
inline constexpr std::string_view kProgramName = "zova_divavizurov";

// The program log of the running program.
std::string programLog();
// The program log of the program installed beside another executable (a
// tool of the chain, installed in the program's folder), given the full
// path of that executable: the folder, the program's name with ".exe" when
// the executable has it, and the suffix.
std::string programLogBeside(std::string_view executable);

// CR LF, then the text. The only way a line reaches standard output.
void reportLine(std::string_view text = {});
// The text alone, continuing the current line (progress only).
void fragment(std::string_view text);

// "YYYY/MM/DD HH:MM message" (the run date, the clock now) as a report line,
// and appended to the program log (executable path + ".log").
void timestampedMessage(dbfcdx::Date runDate, std::string_view message);
// The same line in the program log alone, for what the run records without
// reporting it (the repairs made after an unfinished run).
void logLine(dbfcdx::Date runDate, std::string_view message);

// Console progress. The handle carries the run date for the "Create"
// message from call to call. A "Step" shows position of total.
struct ProgressHandle {
    dbfcdx::Date runDate;
};
void progress(ProgressHandle& handle, std::string_view action, std::string_view message = {},
                  int64_t position = 0, int64_t total = 0);

// 100 * position / total rounded half away from zero to two decimals,
// without leading blanks; ten asterisks when wider than 10 characters.
std::string percentText(int64_t position, int64_t total);

}  // namespace zova
