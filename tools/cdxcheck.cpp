// cdxcheck <table.dbf>: checks a table and its production index file as the
// program does after a run that did not end normally, and changes nothing.
//
// Checked: the header's record count against the whole records in the file,
// a partial last record, blank rows no tag holds (appends cut short), every
// tag of the production index (other programs' tags and FOR conditions
// included) against the table: tree soundness, missing and stray keys; and
// rows held twice in the table's lookup tag (the tag named after the table).
// Prints one line per repair `cdxrepair` would make, then one per problem
// that is reported only, or "ok" when there is none.
//
// Exit codes: 0 nothing to repair or report; 1 something to repair or
// report; 2 the table cannot be read (missing, held exclusively by another
// program, not a table), or wrong arguments.
#include <iostream>
#include <string>

#include "dbfcdx/error.h"
#include "dbfcdx/heal.h"
#include "tool_options.h"

namespace {

constexpr std::string_view kHelp =
    "usage: cdxcheck <table.dbf>\n"
    "Checks a table and every tag of its production index (<table>.cdx) as the\n"
    "program does after a run that did not end normally, and prints each repair\n"
    "cdxrepair would make and each problem found. Writes nothing.\n"
    "Exit code: 0 nothing found, 1 something to repair or report, 2 the table\n"
    "cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
    if (tools::answeredStandardOption(argc, argv, "cdxcheck", kHelp)) return 0;
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << "usage: cdxcheck <table.dbf>\n";
        return 2;
    }
    try {
        const dbfcdx::HealReport report = dbfcdx::healTable(argv[1], false);
        for (const std::string& line : report.repairs) std::cout << line << "\n";
        for (const std::string& line : report.problems) std::cout << line << "\n";
        if (report.clean()) std::cout << "ok\n";
        return report.clean() ? 0 : 1;
    } catch (const dbfcdx::RuntimeError& e) {
        std::cerr << "cdxcheck: " << e.messageWithOsCode() << "\n";
        return 2;
    }
}
