// The run: start-up, the store registry, and the store loop that runs the
// balance jobs for every store table that changed since the last visit.
#include "zova_divavizurov/run_driver.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dbfcdx/engine.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/registry.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/jobs.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/run_log.h"
#include "zova_divavizurov/run_recovery.h"
#include "zova_divavizurov/settings.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"
#include "zova_divavizurov/visit.h"

namespace zova {

namespace {

using dbfcdx::Value;


// Stamps every store the registry lists with the run's start and returns
// the stores in record order: positive store numbers with a directory, the
// first record of a store number only.
// Part of MAIN's own work: it opens no routine frame of its own.
std::vector<Store> loadStores(dbfcdx::Engine& engine, const std::string& centralDir, dbfcdx::Timestamp runStart) {
    AT_LINE();
    ABRA(engine, "0", centralDir, kRegistryTable, kRegistryTable);
    dbfcdx::WorkArea& registry = engine.current();

    const Value stamp = Value::ofTimestamp(runStart);
    std::vector<Store> stores;

    // Read by name: the registry is small, and a registry without one of
    // these fields then fails as a by-name read does.
    dbfcdx::Scope everyRecord;
    everyRecord.forCond = [&] {
        return registryListsStore(registry.get(kStoreNumberField).num, trim(registry.get(kStoreDirectoryField).str),
                                  stores);
    };
    AT_LINE();
    registry.evaluate(
        [&] {
            if (!(registry.get(kListedAtField).ts == runStart)) {
                REGLOCK(registry);
                AT_LINE();
                registry.put(kListedAtField, stamp);
            }
            stores.push_back(
                Store{int(registry.get(kStoreNumberField).num), trim(registry.get(kStoreDirectoryField).str)});
        },
        everyRecord);
    AT_LINE();
    registry.close();
    return stores;
}

// How long a run waits for another one before it says so.
constexpr std::chrono::seconds kRunGuardPatience{3};

// Standard error only: the report on standard output is the run's own.
void sayRunWaits(const std::string& registryFile) {
    platform::writeStderr(std::string(kLineBreak) + "Waiting for another run to end (it holds " + registryFile + ")");
}

using Job = JobCounts (*)(dbfcdx::Engine&, const RunContext&, const Visit&);

// A changed table's job, then the end of its visit with what the job
// counted, both inside the job's routine frame: the fatal report names the
// job for a failure in either. Returns whether the job read its table.
// `mayBeDone` false keeps the visit undone even when the job read its table.
bool runJob(const char* routine, Job job, dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit,
            bool mayBeDone = true) {
    ROUTINE(routine);
    JobCounts counts = job(engine, ctx, visit);
    const bool read = counts.done;
    counts.done = read && mayBeDone;
    AT_LINE();
    endVisit(engine, ctx, visit, counts);
    return read;
}

}  // namespace

void MAIN(dbfcdx::Engine& engine) {
    ROUTINE("MAIN");
    RunContext ctx;

    ctx.runStart = clockNow();
    ctx.S_DATUAL = dbfcdx::Date{ctx.runStart.jd};

    AT_LINE();
    ctx.centralDirectory = XGETENV(kCentralSetting, kDefaultCentral);
    reportLine("r_velt=" + ctx.centralDirectory);
    engine.setDefaultExclusive(false);  // every table opens shared unless asked otherwise
    reportLine();

    const std::string registryName = ctx.centralDirectory + std::string(kRegistryTable);
    const std::string registryFile = registryName + std::string(kTableExtension);
    AT_LINE();
    if (!fileThere(registryFile)) {
        AT_LINE();
        createRegistry(engine, registryName, ctx.centralDirectory);
    }
    // One run at a time per chain: two runs that reach the same new product
    // would both append its row. A second run waits here until the first has
    // ended, and says so on standard error when that takes a while. A
    // registry held exclusively elsewhere or refused is left for the walk to
    // report.
    AT_LINE();
    const dbfcdx::RunGuard runGuard(registryFile, kRunGuardPatience, [&] { sayRunWaits(registryFile); });
    AT_LINE();
    beginRun(engine, ctx, runGuard.held());
    AT_LINE();
    const std::vector<Store> stores = loadStores(engine, ctx.centralDirectory, ctx.runStart);

    for (const Store& store : stores) {
        ctx.storeNumber = store.number;
        // A store whose product table could not be read in this run keeps its
        // movement visit undone too: the product rows a later run adds get
        // their movement totals only from a movement visit, so the next run
        // must process both tables.
        bool productsRead = true;
        AT_LINE();
        if (const std::optional<Visit> visit = HOUVEMUDANCANOARQUIVO(engine, ctx, store.directory, kProductTable);
            visit && visit->changed) {
            AT_LINE();
            productsRead = runJob("ATUALIZASALDOS", stockSnapshotJob, engine, ctx, *visit);
        }
        AT_LINE();
        if (const std::optional<Visit> visit = HOUVEMUDANCANOARQUIVO(engine, ctx, store.directory, kMovementTable);
            visit && visit->changed) {
            AT_LINE();
            runJob("ATUALIZAMOVIMENTOS", movementAggregationJob, engine, ctx, *visit, productsRead);
        }
    }
    AT_LINE();
    endRun(engine, ctx.centralDirectory);  // before the run guard is let go
}

}  // namespace zova
