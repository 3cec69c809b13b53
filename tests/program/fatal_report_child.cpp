// Helper program for the fatal report tests. It enters routines as the
// program does and ends in the fatal report; the test finds the expected
// line numbers by the "@name" markers on the lines below.
#include <string>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "zova_divavizurov/fatal_report.h"
#include "zova_divavizurov/routine_stack.h"

namespace {

dbfcdx::Engine g_engine;  // closed by the fatal report

dbfcdx::RuntimeError openError() {
    return dbfcdx::RuntimeError("DBFCDX", 1001, "Open error", "c:\\marzel\\se_prdlj.dbf", 2);
}

void ABRA() {
    ROUTINE("ABRA");
    AT_LINE();  // @abra
    throw openError();
}

void REGLOCK() {
    ROUTINE("REGLOCK");
    AT_LINE();  // @reglock
    // Reported where it arises, without unwinding.
    zova::fatalReport(dbfcdx::RuntimeError("DBCMD", 2001, "Workarea not in use", "REGLOCK", 0, true, true),
                     g_engine);
}

void TRAPPED() {
    ROUTINE("TRAPPED");
    try {
        ABRA();
    } catch (const dbfcdx::RuntimeError&) {
        // handled: the run goes on
    }
    AT_LINE();  // @trapped
    throw dbfcdx::RuntimeError("BASE", 1003, "Variable does not exist", "MQUANT", 0, true);
}

// Leaves a changed record in the record buffer of an open table: only the
// close that the fatal report does writes it to the file.
void PENDING() {
    ROUTINE("PENDING");
    g_engine.create("pending", {dbfcdx::FieldDesc{"NAME", 'C', 10, 0}});
    g_engine.open("pending");
    g_engine.current().appendBlank();
    g_engine.current().put("NAME", dbfcdx::Value::chars("written"));
    throw openError();
}

void MAIN(const std::string& script) {
    ROUTINE("MAIN");
    AT_LINE();  // @main
    if (script == "unwound") ABRA();
    if (script == "direct") REGLOCK();
    if (script == "trapped") TRAPPED();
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
