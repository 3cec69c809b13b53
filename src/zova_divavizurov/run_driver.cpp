// The run: start-up, the store registry, and the store loop that runs the
// balance jobs for every store table that changed since the last visit.
#include "zova_divavizurov/run_driver.h"

#include <cstdint>
#include <string>
#include <vector>

#include "dbfcdx/engine.h"
#include "inifiles/tinifile.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/change_tracking.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/jobs.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

using dbfcdx::Value;

// Waits for the chain's run guard and keeps it in `guard` (the lock ends
// when the file is closed, at the latest when the process ends). A registry
// that cannot be opened is left for the registry walk to report.
void holdRunGuard(const std::string& registryFile, platform::File& guard) {
    int osError = 0;
    if (platform::File::open(registryFile, platform::Share::Shared, false, guard, osError) == platform::OpenStatus::Ok)
        guard.lock(kRunGuardOffset, 1, platform::LockKind::Exclusive, true);
}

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
void createRegistry(const std::string& name, const std::string& centralDir) {
    dbfcdx::Engine& engine = tables();
    AT_LINE();
    engine.create(name, registryFields());
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    AT_LINE();
    engine.open(name, options);
    APPENDBLANK();
    dbfcdx::WorkArea& registry = engine.current();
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
std::vector<Store> loadStores(const std::string& centralDir, dbfcdx::Timestamp runStart) {
    dbfcdx::Engine& engine = tables();
    AT_LINE();
    ABRA("0", centralDir, kRegistryTable, kRegistryTable);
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
                REGLOCK();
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

}  // namespace

void MAIN() {
    ROUTINE("MAIN");
    dbfcdx::Engine& engine = tables();
    RunContext& ctx = run();

    const platform::LocalTime start = platform::localNow();
    S_DATUAL = dbfcdx::makeDate(start.year, start.month, start.day);
    ctx.runStart = dbfcdx::makeTimestamp(S_DATUAL, start.hour, start.minute, start.second, start.millisecond);

    AT_LINE();
    ctx.centralDirectory = XGETENV(kCentralSetting, kDefaultCentral);
    reportLine("r_velt=" + ctx.centralDirectory);
    engine.setDefaultExclusive(false);  // every table opens shared unless asked otherwise
    reportLine();

    const std::string registryName = ctx.centralDirectory + std::string(kRegistryTable);
    if (!platform::fileExists(registryName + ".dbf")) {
        AT_LINE();
        createRegistry(registryName, ctx.centralDirectory);
    }
    platform::File runGuard;
    holdRunGuard(registryName + ".dbf", runGuard);
    AT_LINE();
    ctx.stores = loadStores(ctx.centralDirectory, ctx.runStart);

    const std::vector<Store> stores = ctx.stores;
    for (const Store& store : stores) {
        ctx.storeNumber = store.number;
        AT_LINE();
        if (HOUVEMUDANCANOARQUIVO(store.number, ctx.centralDirectory, store.directory, "se_prod", ctx.dirEntry,
                                  ctx.logRecNo, ctx.tableDate, ctx.tableTime)) {
            AT_LINE();
            stockSnapshotJob(store.directory);
        }
        AT_LINE();
        if (HOUVEMUDANCANOARQUIVO(store.number, ctx.centralDirectory, store.directory, "se_movnf", ctx.dirEntry,
                                  ctx.logRecNo, ctx.tableDate, ctx.tableTime)) {
            AT_LINE();
            movementAggregationJob(store.directory);
        }
    }
}

}  // namespace zova
