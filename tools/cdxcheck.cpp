// cdxcheck <table.dbf>: checks every tag of the table's production index file
// against the table's records; prints each problem found and exits 1 when
// there is any (0 when every tag is right, 2 when the table cannot be read).
#include <iostream>

#include "dbfcdx/engine.h"
#include "dbfcdx/table/verify_indexes.h"
#include "tool_options.h"

namespace {

constexpr std::string_view kHelp =
    "usage: cdxcheck <table.dbf>\n"
    "Checks every tag of the table's production index (<table>.cdx) against the\n"
    "table's records and prints each problem found. Writes nothing.\n"
    "Exit code: 0 every tag right, 1 problems found, 2 the table cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
    if (tools::answeredStandardOption(argc, argv, "cdxcheck", kHelp)) return 0;
    if (argc != 2) {
        std::cerr << "usage: cdxcheck <table.dbf>\n";
        return 2;
    }
    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.readOnly = true;
        options.alias = "CHECKED";
        if (!engine.open(argv[1], options)) {
            std::cerr << "cdxcheck: " << argv[1] << " is held by another program\n";
            return 2;
        }
        const auto problems = dbfcdx::verifyIndexes(engine.current());
        for (const std::string& p : problems) std::cout << p << "\n";
        if (problems.empty()) std::cout << "ok\n";
        return problems.empty() ? 0 : 1;
    } catch (const dbfcdx::RuntimeError& e) {
        std::cerr << "cdxcheck: " << e.message() << (e.osCode ? " (DOS Error " + std::to_string(e.osCode) + ")" : "")
                  << "\n";
        return 2;
    }
}
