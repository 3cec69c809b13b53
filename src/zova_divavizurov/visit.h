// One visit of a store table: whether it changed since the last visit that
// read it, the visit's start and end (run log, signature file, report), and
// what the job that read it counted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"
#include "platform/platform.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/signature_file.h"

namespace zova {

// What the change check found for one store table.
struct TableChange {
    bool listed = false;            // the table file (store directory + table + ".dbf") exists
    bool changed = false;           // its job must run
    platform::DirEntry entry;       // the table file's directory entry (when listed)
    bool signatureFound = false;    // a signature file exists
    RecordedSignature recorded;     // its first line (empty without one)
    std::string current;            // the entry's signature line (when listed)
};

// Compares a store table's directory entry with the signature recorded in
// its signature file. Reads the directory entry, the signature file and the
// clock (a table last written before today counts as changed at every
// visit); writes nothing and prints nothing.
TableChange checkTableChange(std::string_view storeDir, std::string_view table);

// A visit of a store table that exists.
struct Visit {
    std::string storeDir;
    std::string table;
    platform::DirEntry entry;        // the table file's directory entry
    bool changed = false;            // the job runs
    int64_t logRecNo = 0;            // the run-log record of the visit
    // The entry's date and time: what the jobs write to fdataref.
    dbfcdx::Timestamp tableTimestamp() const;
};

// What a job did with its table: records read, balance rows added and
// rewritten, and whether its visit counts as done. A job that could not open
// its table is not done; the run driver also leaves a store's movement visit
// undone when the same run could not read the store's product table.
struct JobCounts {
    int64_t records = 0;
    int64_t additions = 0;
    int64_t updates = 0;
    bool done = true;
};

// Change detection of the run: the change check, then, for a table that
// exists, the start of its visit. Nothing for a missing table (nothing
// written, nothing printed).
std::optional<Visit> checkAndStartVisit(dbfcdx::Engine& engine, const RunContext& ctx, std::string_view storeDir,
                                        std::string_view table, CallSite calledFrom = CallSite::current());

}  // namespace zova
