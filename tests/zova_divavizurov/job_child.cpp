// Helper program for the job tests: runs one balance job on the tables of
// the working directory (central and store directory at once) as store
// argv[2], and prints what it counted on standard error (the job reports on
// standard output): records, additions, updates, opened.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dbfcdx/engine.h"
#include "platform/platform.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/jobs.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string job = argv[1];
    dbfcdx::Engine engine;
    engine.setDefaultExclusive(false);
    zova::RunContext ctx;
    ctx.centralDirectory = "";
    ctx.storeNumber = std::atoi(argv[2]);
    ctx.runStart = zova::clockNow();
    ctx.S_DATUAL = dbfcdx::Date{ctx.runStart.jd};

    zova::Visit visit;
    visit.table = std::string(job == "stock" ? zova::kProductTable : zova::kMovementTable);
    visit.entry = platform::listFile(visit.table + std::string(zova::kTableExtension)).valueOr(platform::DirEntry{});
    visit.changed = true;
    const zova::JobCounts counts = job == "stock" ? zova::stockSnapshotJob(engine, ctx, visit)
                                                  : zova::movementAggregationJob(engine, ctx, visit);
    engine.closeAll();
    std::fprintf(stderr, "%lld %lld %lld %d", static_cast<long long>(counts.records),
                static_cast<long long>(counts.additions), static_cast<long long>(counts.updates),
                counts.done ? 1 : 0);
    return 0;
}
