// The program's entry: the whole run is MAIN; a runtime error that reaches
// this level ends the run with the fatal report.
#include <iostream>
#include <string_view>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "zova_divavizurov/fatal_report.h"
#include "zova_divavizurov/run_driver.h"

#ifndef ZOVA_VERSION
#define ZOVA_VERSION "unknown"
#endif

namespace {

constexpr std::string_view kUsage =
    "usage: zova_divavizurov\n"
    "The head office's nightly batch of the retail chain. For every store of the\n"
    "registry qb_sync.dbf whose product table (se_prod) or movement table\n"
    "(se_movnf) changed since its last visit, it recomputes the store's rows of\n"
    "the central balance table se_prdlj. It takes no arguments and asks nothing.\n"
    "Start it in its working folder: quib_getenv.ini there names the central\n"
    "directory (SYNC_DIRETORIO_DA_CENTRAL, ending with a backslash), and the\n"
    "movement job makes its work table there.\n"
    "It prints a short report; exit code 0 after a normal run, 1 after a fatal\n"
    "error. Before a run, chaincheck tells whether the chain is ready; after it,\n"
    "chaincheck --last-run tells what the run processed and what it skipped.\n"
    "  --help, /?   this text\n"
    "  --version    the version\n";

// Asked what it is, the program answers and touches nothing: no settings
// file, no program log, no table. Any other argument is ignored, as ever.
bool answeredQuestion(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "/?") {
            std::cout << kUsage << "zova_divavizurov " << ZOVA_VERSION << "\n";
            return true;
        }
        if (a == "--version") {
            std::cout << "zova_divavizurov " << ZOVA_VERSION << "\n";
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (answeredQuestion(argc, argv)) return 0;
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
