// cdxrepair <table.dbf> [--rebuild]: mends a table and its production index
// file (".cdx" of the same base name) in place, as the program does after a
// run that did not end normally, so that an operator reaches the same result.
//
// Without --rebuild: mends what `cdxcheck` reports as repairs, taking the
// locks the chain's other programs expect, so it may run while they have
// the table open: a header record count set to the whole records in the
// file, a partial last record cut off, a blank row no tag holds (an append
// cut short) given its keys and marked deleted, missing keys added and stray
// keys removed, a tag with a damaged tree rebuilt under its own header. A
// row another program holds locked is left to it. Prints one line per
// repair made and one per problem that is reported only (rows held twice in
// the table's lookup tag, a tag this engine cannot compute), then checks
// again.
//
// With --rebuild, the same; and when the index file is too damaged to open
// at all, the engine's rebuild of the whole file (dbfcdx/heal.h): the table
// taken for itself, every tag the damaged file still defines made again in
// a new file, and for the chain's own tables (the balance table, the second
// movement table) the program's tags from the program's own definition when
// the file no longer tells them; then it mends in place as above. Tags that
// could not be made again are named, and the damaged file stays beside.
//
// Exit codes: 0 sound now (nothing needed, or all mended; "ok" printed last);
// 1 mended where it could, but problems remain (reported only, rows left to
// another program that is writing them, or tags lost in a rebuild); 2 the
// table cannot be read, a needed mend could not be made (no space, file
// refused; an index file that does not open needs --rebuild), or wrong
// arguments.
#include <iostream>
#include <string>
#include <vector>

#include "dbfcdx/error.h"
#include "dbfcdx/heal.h"
#include "tool_options.h"
#include "zova_divavizurov/chain_layout.h"

namespace {

constexpr int kSound = 0;
constexpr int kProblems = 1;
constexpr int kFailure = 2;

void print(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) std::cout << line << "\n";
}

// The whole index file made again; kSound when every tag was.
int rebuild(const std::string& table) {
    const dbfcdx::RebuildReport rebuilt = dbfcdx::rebuildIndexFile(table, zova::programTagsOf(table));
    print(rebuilt.lines);
    for (const std::string& lost : rebuilt.lost) std::cout << "not rebuilt: " << lost << "\n";
    if (!rebuilt.rebuilt) {
        std::cerr << "cdxrepair: " << rebuilt.failure << "\n";
        return kFailure;
    }
    return rebuilt.lost.empty() ? kSound : kProblems;
}

int mend(const std::string& table, bool wantRebuild) {
    dbfcdx::HealReport report;
    int rebuiltState = kSound;
    try {
        report = dbfcdx::healTable(table, true);
    } catch (const dbfcdx::RuntimeError& e) {
        const bool indexUnreadable = dbfcdx::indexFileNeedsRebuild(e);
        if (!indexUnreadable || !wantRebuild) {
            std::cerr << "cdxrepair: " << e.messageWithOsCode() << "\n";
            if (indexUnreadable) std::cerr << "cdxrepair: the index file does not open; cdxrepair --rebuild makes it anew\n";
            return kFailure;
        }
        std::cout << "index file cannot be read: " << e.messageWithOsCode() << "\n";
        rebuiltState = rebuild(table);
        if (rebuiltState == kFailure) return kFailure;
        try {
            report = dbfcdx::healTable(table, true);
        } catch (const dbfcdx::RuntimeError& again) {
            std::cerr << "cdxrepair: " << again.messageWithOsCode() << "\n";
            return kFailure;
        }
    }
    print(report.repairs);
    print(report.problems);
    // Checked again, even when nothing was mended: a row another program
    // holds locked (it is writing it) is left to it, and the mend names
    // only what it did.
    dbfcdx::HealReport after;
    try {
        after = dbfcdx::healTable(table, false);
    } catch (const dbfcdx::RuntimeError& e) {
        std::cerr << "cdxrepair: " << e.messageWithOsCode() << "\n";
        return kFailure;
    }
    if (!after.repairs.empty()) {
        std::cout << "still to repair:\n";
        print(after.repairs);
        return kProblems;
    }
    if (!after.problems.empty()) return kProblems;
    if (rebuiltState != kSound) return rebuiltState;
    std::cout << "ok\n";
    return kSound;
}

}  // namespace

constexpr std::string_view kHelp =
    "usage: cdxrepair <table.dbf> [--rebuild]\n"
    "Checks a table and its production index (<table>.cdx) as cdxcheck does and\n"
    "mends in place what an interrupted writer left (header count, partial last\n"
    "record, appends cut short, missing and stray keys, damaged tags), taking the\n"
    "locks the chain's programs use. With --rebuild, an index file too damaged to\n"
    "open is rebuilt with the tags it still defines, and for the balance table\n"
    "and the second movement table with the program's own tags (the table must\n"
    "not be open elsewhere); tags it cannot make again are named, and the damaged\n"
    "file is kept as <table>.cdx.damaged.\n"
    "Exit code: 0 sound (mended or already right), 1 problems remain that are\n"
    "reported only (or tags lost in a rebuild), 2 the table cannot be read or\n"
    "the mend failed.\n";

int main(int argc, char** argv) {
    if (tools::answeredStandardOption(argc, argv, "cdxrepair", kHelp)) return 0;
    std::string table;
    bool wantRebuild = false;
    bool usage = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rebuild") wantRebuild = true;
        else if (table.empty() && !arg.empty() && arg[0] != '-') table = arg;
        else usage = true;
    }
    if (table.empty() || usage) {
        std::cerr << "usage: cdxrepair <table.dbf> [--rebuild]\n";
        return kFailure;
    }
    return mend(table, wantRebuild);
}
