// chaincheck [--repair | --last-run] [folder]: checks, from the program's
// working folder (the current one, or the one given), that the chain is
// ready for the next run: the settings file, the central directory and its
// tables, the program log, and every store the registry lists with its
// tables and signature files. Prints every finding in one table; exit 0
// when the chain is ready, 1 when there are problems, 2 for a wrong call.
//
// Writes nothing, and never waits for a lock: a file another program holds
// is reported as in use. --repair mends damaged indexes as cdxrepair
// --rebuild does, and nothing else.
//
// --last-run tells instead what the last run did, store by store, from what
// it recorded, and whether it ended; exit 0 when it ended and skipped
// nothing, 1 otherwise. The nightly task ends with it, so the Task
// Scheduler's result is the truth about the night.
#include <algorithm>
#include <iostream>
#include <string>

#include "chaincheck.h"
#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "tool_chain.h"
#include "tool_options.h"

namespace {

constexpr std::string_view kHelp =
    "usage: chaincheck [--repair | --last-run] [folder]\n"
    "Checks that the chain is ready for the next run of zova_divavizurov. Run it\n"
    "in the program's working folder (the folder with quib_getenv.ini), or name\n"
    "that folder. It reads the settings as the program does, then the store\n"
    "registry, and reports in one table, for the central directory and every\n"
    "listed store: folders missing or listed twice, tables missing, unreadable,\n"
    "held by another program or read-only, headers against file sizes, the\n"
    "fields the program needs, each index against its table, the signature\n"
    "files and what the next run would do with each table, free space, and\n"
    "whether the program log and the work tables can be written.\n"
    "It writes nothing and never waits for a file another program holds.\n"
    "  --repair    mend each damaged index (as cdxrepair --rebuild does); an\n"
    "              index file rebuilt whole needs its table to itself\n"
    "  --last-run  instead: what the last run did, store by store (processed,\n"
    "              unchanged, skipped and why), and whether it ended\n"
    "Exit code: 0 ready for a run (--last-run: the last run ended and skipped\n"
    "nothing), 1 problems (listed), 2 wrong call.\n";

const char* stateText(chaincheck::State s) {
    switch (s) {
    case chaincheck::State::Ok: return "ok";
    case chaincheck::State::Note: return "note";
    case chaincheck::State::Problem: return "PROBLEM";
    case chaincheck::State::Repaired: return "repaired";
    }
    return "";
}

void printTable(const chaincheck::Findings& findings) {
    size_t whereWidth = 5, itemWidth = 4;
    for (const chaincheck::Finding& f : findings.all()) {
        whereWidth = std::max(whereWidth, f.where.size());
        itemWidth = std::max(itemWidth, f.item.size());
    }
    auto row = [&](const std::string& where, const std::string& item, const std::string& state,
                   const std::string& detail) {
        std::cout << where << std::string(whereWidth - where.size() + 2, ' ') << item
                  << std::string(itemWidth - item.size() + 2, ' ') << state
                  << std::string(state.size() < 10 ? 10 - state.size() : 1, ' ') << detail << "\n";
    };
    row("WHERE", "FILE", "STATE", "WHAT WAS FOUND");
    for (const chaincheck::Finding& f : findings.all()) row(f.where, f.item, stateText(f.state), f.detail);
}

}  // namespace

int main(int argc, char** argv) {
    platform::setProgramName(argv[0] ? argv[0] : "");
    if (tools::answeredStandardOption(argc, argv, "chaincheck", kHelp)) return 0;
    bool repair = false, lastRun = false;
    std::string folder;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--repair" && !lastRun) {
            repair = true;
        } else if (arg == "--last-run" && !repair) {
            lastRun = true;
        } else if (folder.empty() && !arg.empty() && arg[0] != '-') {
            folder = arg;
        } else {
            std::cerr << "chaincheck: unknown argument " << arg << "\n" << kHelp;
            return 2;
        }
    }

    chaincheck::Findings findings;
    if (const platform::Status entered = tools::enterFolder(folder); !entered.ok()) {
        findings.add("folder", folder, chaincheck::State::Problem,
                     "cannot be entered " + tools::dosError(entered));
    } else {
        try {
            if (lastRun) chaincheck::checkLastRun(findings);
            else chaincheck::checkChain(repair, findings);
        } catch (const dbfcdx::RuntimeError& e) {
            // The run's own looks (the settings, a store table's change)
            // stop where the file system cannot tell what is there; so does the check.
            findings.add("chain", e.operand, chaincheck::State::Problem,
                         "cannot be looked at: " + e.messageWithOsCode());
        }
    }
    printTable(findings);
    const int problems = findings.problems();
    const std::string counted = std::to_string(problems) + (problems == 1 ? " problem" : " problems");
    if (lastRun)
        std::cout << "\n"
                  << (problems == 0 ? "the last run ended and skipped nothing"
                                    : counted + ": the last run did not do everything")
                  << "\n";
    else
        std::cout << "\n" << (problems == 0 ? "ready for a run" : counted + ": not ready for a run") << "\n";
    return problems == 0 ? 0 : 1;
}
