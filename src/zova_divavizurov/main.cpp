// The program's entry: the whole run is MAIN; a runtime error that reaches
// this level ends the run with the fatal report.
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "zova_divavizurov/fatal_report.h"
#include "zova_divavizurov/run_driver.h"

int main(int, char** argv) {
    platform::guardStandardStreams();  // before any file is opened
    platform::setProgramName(argv[0] ? argv[0] : "");
    platform::keepFreedMemory();
    dbfcdx::Engine engine;  // the program's one table engine
    try {
        zova::MAIN(engine);
        engine.closeAll();  // pending changes written, locks released
    } catch (const dbfcdx::RuntimeError& error) {
        zova::fatalReport(error, engine);  // closes every table and exits with 1
    }
    return 0;
}
