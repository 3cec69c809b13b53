// Helper program for the fatal report tests. It enters routines as the
// program does and ends in the fatal report; the test finds the expected
// line numbers by the "@name" markers on the lines below.
#include <string>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "zova_divavizurov/fatal_report.h"
#include "zova_divavizurov/routine_stack.h"

namespace {

using zova::CallSite;
using zova::RoutineScope;

dbfcdx::Engine g_engine;  // closed by the fatal report

dbfcdx::RuntimeError openError() {
    return dbfcdx::RuntimeError("DBFCDX", 1001, "Open error", "c:\\marzel\\se_prdlj.dbf", 2);
}

// A call that fails, marked where it is made as the program's calls are.
void failingCall(const dbfcdx::RuntimeError& error, CallSite at = CallSite::current()) {
    zova::markCallSite(at);
    throw error;
}
void quietCall(CallSite at = CallSite::current()) { zova::markCallSite(at); }

void ABRA(CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame("ABRA", calledFrom);
    quietCall();
    failingCall(openError());  // @abra
}

void REGLOCK(CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame("REGLOCK", calledFrom);
    quietCall();  // @reglock
    // Reported where it arises, without unwinding.
    zova::fatalReport(dbfcdx::RuntimeError("DBCMD", 2001, "Workarea not in use", "REGLOCK", 0, true, true),
                     g_engine);
}

void TRAPPED(CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame("TRAPPED", calledFrom);
    try {
        ABRA();
    } catch (const dbfcdx::RuntimeError&) {
        // handled: the run goes on
    }
    failingCall(dbfcdx::RuntimeError("BASE", 1003, "Variable does not exist", "MQUANT", 0, true));  // @trapped
}

// Leaves a changed record in the record buffer of an open table: only the
// close that the fatal report does writes it to the file.
void PENDING(CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame("PENDING", calledFrom);
    g_engine.create("pending", {dbfcdx::FieldDesc{"NAME", 'C', 10, 0}});
    g_engine.open("pending");
    g_engine.current().appendBlank();
    g_engine.current().put("NAME", dbfcdx::Value::chars("written"));
    throw openError();
}

void MAIN(const std::string& script, CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame("MAIN", calledFrom);
    quietCall();
    if (script == "unwound") ABRA();      // @main-unwound
    if (script == "direct") REGLOCK();    // @main-direct
    if (script == "trapped") TRAPPED();   // @main-trapped
    if (script == "pending") PENDING();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        MAIN(argc > 1 ? argv[1] : "");
    } catch (const dbfcdx::RuntimeError& e) {
        zova::fatalReport(e, g_engine);
    }
    return 0;
}
