// cdxcheck <table.dbf>: checks every tag of the table's production index file
// against the table's records; prints each problem found and exits 1 when
// there is any (0 when every tag is right, 2 when the table cannot be read).
#include <iostream>

#include "dbfcdx/engine.h"
#include "dbfcdx/table/verify_indexes.h"

int main(int argc, char** argv) {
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
