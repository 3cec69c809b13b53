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


const std::vector<dbfcdx::FieldDesc>& registryFields() {
    static const std::vector<dbfcdx::FieldDesc> fields = {
        {"floja", 'I', 4, 0},
        {"diretorio", 'C', 50, 0},
        {"fdataref", '@', 8, 0},
    };
    return fields;
}

// A new registry holds the head office alone, whose tables live in the
// central directory itself.
// Part of MAIN's own work: it opens no routine frame of its own.
void createRegistry(dbfcdx::Engine& engine, const std::string& name, const std::string& centralDir) {
    AT_LINE();
    engine.create(name, registryFields(), dbfcdx::Creation::New);  // a registry that appeared meanwhile stays
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    AT_LINE();
    (void)engine.open(name, options);  // refused: the append below fails on the empty area
    dbfcdx::WorkArea& registry = engine.current();
    APPENDBLANK(registry);
    AT_LINE();
    registry.put("floja", Value::number(kHeadOfficeStore));
    registry.put("diretorio", Value::chars(centralDir));
    AT_LINE();
    registry.close();
}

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
        return registryListsStore(registry.get("floja").num, trim(registry.get("diretorio").str), stores);
    };
    AT_LINE();
    registry.evaluate(
        [&] {
            if (!(registry.get("fdataref").ts == runStart)) {
                REGLOCK(registry);
                AT_LINE();
                registry.put("fdataref", stamp);
            }
            stores.push_back(Store{int(registry.get("floja").num), trim(registry.get("diretorio").str)});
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
// job for a failure in either.
void runJob(const char* routine, Job job, dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit) {
    ROUTINE(routine);
    const JobCounts counts = job(engine, ctx, visit);
    AT_LINE();
    endVisit(engine, ctx, visit, counts);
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
        AT_LINE();
        if (const std::optional<Visit> visit = HOUVEMUDANCANOARQUIVO(engine, ctx, store.directory, kProductTable);
            visit && visit->changed) {
            AT_LINE();
            runJob("ATUALIZASALDOS", stockSnapshotJob, engine, ctx, *visit);
        }
        AT_LINE();
        if (const std::optional<Visit> visit = HOUVEMUDANCANOARQUIVO(engine, ctx, store.directory, kMovementTable);
            visit && visit->changed) {
            AT_LINE();
            runJob("ATUALIZAMOVIMENTOS", movementAggregationJob, engine, ctx, *visit);
        }
    }
    AT_LINE();
    endRun(engine, ctx.centralDirectory);  // before the run guard is let go
}

}  // namespace zova
