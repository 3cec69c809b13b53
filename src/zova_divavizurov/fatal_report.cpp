// The fatal error report: the first half on standard output, the second with
// the routine trace on standard error; then every table is closed and the
// process ends with exit code 1.
#include "zova_divavizurov/fatal_report.h"

#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

std::string fatalStdoutText(const dbfcdx::RuntimeError& error) {
    std::string text = error.message();
    if (error.osCode != 0) text.append(kLineBreak).append(dbfcdx::dosErrorText(error.osCode));
    text += " (Quit";
    if (error.canRetry) text += ", Retry";
    if (error.canDefault) text += ", Default";
    text += ") ";
    return text;
}

std::string fatalStderrText(const dbfcdx::RuntimeError& error) {
    std::string text = std::string(kLineBreak) + error.messageWithOsCode();
    for (int i = failureDepth() - 1; i >= 0; --i) {
        const RoutineFrame frame = failureAt(i);
        text += kLineBreak;
        text += "Called from ";
        text += frame.name;
        text += "(" + std::to_string(frame.line) + ")  ";
    }
    return text;
}

std::string quietRefusalText(const dbfcdx::OpenRefusal& refusal) {
    if (refusal.file.empty()) return std::string();
    std::string text = std::string(kLineBreak) + "Last table open refused before the error: " + refusal.file;
    if (refusal.osCode != 0) text += " " + dbfcdx::dosErrorText(refusal.osCode);
    return text;
}

void fatalReport(const dbfcdx::RuntimeError& error, dbfcdx::Engine& engine) {
    platform::writeStdout(fatalStdoutText(error));
    platform::writeStderr(fatalStderrText(error));
    // A failure that follows from a quiet refusal ("Workarea not in use")
    // names no file: the refusal does.
    platform::writeStderr(quietRefusalText(engine.lastRefusal()));
    try {
        engine.closeAll();  // as at a normal end: pending writes flushed, locks released
    } catch (...) {
        // The run ends anyway; a second report would hide the first.
    }
    std::_Exit(1);  // output is unbuffered: nothing is left to flush
}

}  // namespace zova
