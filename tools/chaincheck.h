// chaincheck's parts: the findings it collects into one table, the check of
// one table file, and the check of the whole chain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "platform/status.h"
#include "zova_divavizurov/table_schema.h"

namespace chaincheck {

enum class State { Ok, Note, Problem, Repaired };

struct Finding {
    std::string where;   // "settings", "central", "store 2", ...
    std::string item;    // the file or the aspect checked
    State state = State::Ok;
    std::string detail;  // what was found, and what it means for a run
};

class Findings {
public:
    void add(std::string where, std::string item, State state, std::string detail) {
        all_.push_back({std::move(where), std::move(item), state, std::move(detail)});
    }
    const std::vector<Finding>& all() const { return all_; }
    int problems() const {
        int n = 0;
        for (const Finding& f : all_) n += f.state == State::Problem;
        return n;
    }

private:
    std::vector<Finding> all_;
};

// ---- One table file (chaincheck_table.cpp) ----

// How the checks open a table: shared, for reading only.
dbfcdx::OpenOptions readOnlyShared();

// A field the program reads or writes, and the type letters it can use.
using FieldNeed = zova::FieldUse;

// How the run opens a table.
enum class RunOpen { Shared, Exclusive };

struct TableSpec {
    std::string where;             // row label
    std::string base;              // directory + table name, without ".dbf"
    bool required = true;          // false: a missing file is fine
    std::string missingMeans;      // what a missing file means for the run; empty
                                   // for an optional table: nothing reported
    bool written = false;          // the run writes the table
    std::vector<FieldNeed> needs;
    std::string okNote;            // added to the table's "ok" line
    RunOpen runOpen = RunOpen::Shared;
    std::string refusedMeans;      // what the run does when its open is refused
    bool healedByNextRun = false;  // the last run did not end, and the next one
                                   // heals this table before its first store
};

// Checks a table file without waiting on any lock: present, not held
// exclusively by another program, readable, its header consistent with the
// file size, the open the run makes possible now, the fields needed present
// with usable types, writable when the run writes it, and its production
// index consistent with it (mended when `repair`). Returns true when the
// table could be read.
bool checkTable(const TableSpec& spec, bool repair, Findings& out);

// The check, and on request the mend, of a table's production index file,
// sorted by what mends each finding.
struct IndexReport {
    std::vector<std::string> repaired;  // mended by this check (repair)
    std::vector<std::string> mendable;  // chaincheck --repair mends it
    std::vector<std::string> rebuild;   // the file does not open: --repair rebuilds it whole
    std::vector<std::string> problems;  // not for --repair: the text says what to do
    std::vector<std::string> notes;     // not in the way of a run (tags of other programs lost in a rebuild)
    bool clean() const { return mendable.empty() && rebuild.empty() && problems.empty(); }
};
// `unreadable`: the engine's open of the table failed on its index file.
IndexReport checkIndex(const std::string& tableFile, bool repair, const dbfcdx::RuntimeError* unreadable);

// ---- The chain (chaincheck_chain.cpp) ----

// The program log beside the program (chaincheck is installed beside it).
std::string programLogPath();
// True when a run holds the chain's run guard now; false when none does, or
// the registry is missing, held or refused (its own check says so); a
// failure when that cannot be told.
platform::Result<bool> runUnderWay(const std::string& registryFile);

// Checks the chain whose settings file is in the working directory: the
// settings, the central directory and its tables, the program log, the work
// tables' folder, and every store the registry lists with its tables and
// signature files.
void checkChain(bool repair, Findings& out);

// ---- The last run (chaincheck_lastrun.cpp) ----

// What the last run did, store by store and table by table, and whether it
// ended: a table it skipped or did not finish, or a run that did not end, is
// a problem.
void checkLastRun(Findings& out);

}  // namespace chaincheck
