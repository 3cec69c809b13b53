// Report lines, progress fragments and timestamped messages.
#include "zova_divavizurov/console.h"

#include <cstdio>
#include <string>
#include <utility>

#include "dbfcdx/text_format.h"
#include "platform/platform.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

constexpr int kProgressEvery = 1000;  // a "Step" prints at multiples of this
constexpr int kPercentWidth = 10;
constexpr int kPercentDecimals = 2;

}  // namespace

void reportLine(std::string_view text) {
    std::string line;
    line.reserve(kLineBreak.size() + text.size());
    line.append(kLineBreak).append(text);
    platform::writeStdout(line);  // one write: the line appears whole
}

void fragment(std::string_view text) { platform::writeStdout(text); }

namespace {

// "YYYY/MM/DD HH:MM message": the run date and the clock now.
std::string timestamped(dbfcdx::Date runDate, std::string_view message) {
    const platform::LocalTime now = platform::localNow();
    char time[8];
    std::snprintf(time, sizeof time, "%02d:%02d", now.hour, now.minute);
    std::string text = dateText(runDate);
    text.append(" ").append(time).append(" ").append(message);
    return text;
}

// The program log: opened, appended to and closed again. Best effort: what
// goes there is on the report already or is a record of a repair, and the
// run goes on without the log.
void appendToLog(std::string text) {
    (void)platform::appendToFile(programLog(), text.append(kLineBreak));
}

}  // namespace

std::string programLog() { return platform::executablePath().append(kProgramLogSuffix); }

std::string programLogBeside(std::string_view executable) {
    const size_t slash = executable.find_last_of("/\\");
    const std::string dir = slash == std::string_view::npos ? std::string("./") : std::string(executable.substr(0, slash + 1));
    const bool exe = executable.ends_with(".exe") || executable.ends_with(".EXE");
    return dir + std::string(kProgramName) + (exe ? ".exe" : "") + std::string(kProgramLogSuffix);
}

void timestampedMessage(dbfcdx::Date runDate, std::string_view message) {
    std::string text = timestamped(runDate, message);
    reportLine(text);
    appendToLog(std::move(text));
}

void logLine(dbfcdx::Date runDate, std::string_view message) { appendToLog(timestamped(runDate, message)); }

void progress(ProgressHandle& handle, std::string_view action, std::string_view message, int64_t position,
                  int64_t total) {
    // "Step" first: it comes once per record, the others once per job.
    if (beginsWith(action, "Step")) {
        if (position % kProgressEvery == 0) fragment(percentText(position, total) + "% ");
    } else if (beginsWith(action, "Create")) {
        timestampedMessage(handle.runDate, message);
    } else {
        fragment("100% " + std::string(message));
    }
}

std::string percentText(int64_t position, int64_t total) {
    // Division by zero yields 0.
    const double percent = total == 0 ? 0.0 : 100.0 * static_cast<double>(position) / static_cast<double>(total);
    return trim(dbfcdx::formatNumber(percent, kPercentWidth, kPercentDecimals));
}

}  // namespace zova
