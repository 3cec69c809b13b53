// The run: start-up, the store registry, and the store loop that runs the
// balance jobs for every store table that changed since the last visit.
#include "zova_divavizurov/run_driver.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "dbfcdx/engine.h"
#include "platform/platform.h"
#include "zova_divavizurov/table_schema.h"
#include "zova_divavizurov/registry.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/jobs.h"
#include "zova_divavizurov/engine_calls.h"
#include "zova_divavizurov/routine_names.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/run_log.h"
#include "zova_divavizurov/heal.h"
#include "zova_divavizurov/settings.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"
#include "zova_divavizurov/visit.h"

namespace zova {

namespace {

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
bool runJob(const char* routineName, Job job, dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit,
            bool mayBeDone = true, CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame(routineName, calledFrom);
    JobCounts counts = job(engine, ctx, visit);
    const bool read = counts.done;
    counts.done = read && mayBeDone;
    endVisit(engine, ctx, visit, counts);
    return read;
}

}  // namespace

void MAIN(dbfcdx::Engine& engine, CallSite calledFrom) {
    const RoutineScope frame(routine::kMain, calledFrom);
    RunContext ctx;

    ctx.runStart = clockNow();
    ctx.S_DATUAL = dbfcdx::Date{ctx.runStart.jd};

    ctx.centralDirectory = settingValue(kCentralSetting, kDefaultCentral);
    reportLine("r_velt=" + ctx.centralDirectory);
    engine.setDefaultExclusive(false);  // every table opens shared unless asked otherwise
    reportLine();

    const std::string registryName = ctx.centralDirectory + std::string(kRegistryTable);
    const std::string registryFile = registryName + std::string(kTableExtension);
    if (!fileThere(registryFile)) createRegistry(engine, registryName, ctx.centralDirectory);
    // One run at a time per chain: two runs that reach the same new product
    // would both append its row. A second run waits here until the first has
    // ended, and says so on standard error when that takes a while. A
    // registry held exclusively elsewhere or refused is left for the walk to
    // report.
    const dbfcdx::RunGuard runGuard =
        holdRunGuard(registryFile, kRunGuardPatience, [&] { sayRunWaits(registryFile); });
    // The heal, when the last run did not end normally; then this run is
    // marked started. A guard that could not be taken leaves all to the
    // registry walk, which reports why (and ends the run when the registry
    // opens by then: no run goes on unguarded).
    if (runGuard.held()) {
        if (lastRunDidNotEnd(ctx.centralDirectory)) heal(engine, ctx);
        markRunStarted(ctx);
    }
    const std::vector<Store> stores = stampAndListStores(engine, ctx.centralDirectory, ctx.runStart, runGuard);

    for (const Store& store : stores) {
        ctx.storeNumber = store.number;
        // A store whose product table could not be read in this run keeps its
        // movement visit undone too: the product rows a later run adds get
        // their movement totals only from a movement visit, so the next run
        // must process both tables.
        bool productsRead = true;
        if (const std::optional<Visit> visit = checkAndStartVisit(engine, ctx, store.directory, kProductTable);
            visit && visit->changed)
            productsRead = runJob(routine::kStockJob, stockSnapshotJob, engine, ctx, *visit);
        if (const std::optional<Visit> visit = checkAndStartVisit(engine, ctx, store.directory, kMovementTable);
            visit && visit->changed)
            runJob(routine::kMovementJob, movementAggregationJob, engine, ctx, *visit, productsRead);
    }
    closeAll(engine);  // pending changes written
    clearRunMark(ctx.centralDirectory);  // the normal end, before the run guard is let go
}

}  // namespace zova
