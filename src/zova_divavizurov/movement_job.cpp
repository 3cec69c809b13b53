// The movement aggregation job: recomputes, for every balance row of a store,
// the movement totals, the sales by age, the first and latest entry dates and
// the sales trend, from the store's movement table (copied into an indexed
// work table) and from its optional pre-indexed second movement table.
#include <exception>
#include <string>
#include <string_view>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/short_bytes.h"
#include "dbfcdx/text_format.h"
#include "dbfcdx/value.h"
#include "platform/platform.h"
#include "stats/regression.h"
#include "zova_divavizurov/balance_table.h"
#include "zova_divavizurov/table_schema.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/field_ref.h"
#include "zova_divavizurov/jobs.h"
#include "zova_divavizurov/movement_tables.h"
#include "zova_divavizurov/engine_calls.h"
#include "zova_divavizurov/routine_names.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {
namespace {

using dbfcdx::Date;
using dbfcdx::Value;
using dbfcdx::WorkArea;


// Sales up to these ages (days) fall into sst1 .. sst4; older ones into sst5.
constexpr int kAgeLimits[4] = {90, 180, 270, 360};

// Counterpart codes that make an exit of store 1 a transfer to another store.
constexpr double kFirstStoreCounterpart = 2;
constexpr double kLastStoreCounterpart = 7;

using MovementFields = TableFields<movement::kCount>;
using BalanceFields = TableFields<balance::kCount>;

// One product's movement totals.
struct Accumulators {
    double entries = 0, sales = 0;                   // se, ss
    double adjustIn = 0, adjustOut = 0;              // sebal, ssbal
    double transferIn = 0, transferOut = 0;          // setf, sstf
    double byAge[5] = {0, 0, 0, 0, 0};               // sst1 .. sst5
    Date firstEntry, latestEntry;                    // pdatacad, pdatacomp candidates
    double ageSum() const { return byAge[0] + byAge[1] + byAge[2] + byAge[3] + byAge[4]; }
};

// A movement table whose controlling order has the movement key.
struct MovementSource {
    WorkArea* area;
    MovementFields fields;
};

void classify(WorkArea& wa, const MovementFields& f, int store, Date runDate, Accumulators& acc) {
    const double q = number(wa, f[movement::Quantity]);
    const std::string_view kind = chars(wa, f[movement::Kind]);
    const bool exit = beginsWith(chars(wa, f[movement::Direction]), "S");
    if (beginsWith(kind, "B")) {
        (exit ? acc.adjustOut : acc.adjustIn) += q;
        return;
    }
    bool transfer = beginsWith(kind, "6");
    if (!transfer && store == kHeadOfficeStore && exit) {
        const double counterpart = number(wa, f[movement::Counterpart]);
        transfer = counterpart >= kFirstStoreCounterpart && counterpart <= kLastStoreCounterpart;
    }
    if (transfer) {
        (exit ? acc.transferOut : acc.transferIn) += q;
        return;
    }
    const Date when = date(wa, f[movement::Date]);
    if (exit) {
        acc.sales += q;
        const int64_t age = int64_t(runDate.jd) - int64_t(when.jd);
        int period = 4;
        for (int i = 0; i < 4; ++i) {
            if (age <= kAgeLimits[i]) {
                period = i;
                break;
            }
        }
        acc.byAge[period] += q;
        return;
    }
    acc.entries += q;
    if (when > acc.latestEntry) acc.latestEntry = when;
    if (when < acc.firstEntry || acc.firstEntry.empty()) acc.firstEntry = when;
}

// Seeks the product's first movement and classifies every movement of the
// product from there; the key order keeps them together.
void aggregate(MovementSource& src, std::string_view productKey, double product, int store, Date runDate,
               Accumulators& acc, CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame(routine::kProductMovements, calledFrom);
    WorkArea& wa = *src.area;
    if (!seek(wa, productKey)) return;
    // The same product: the field's text is the key's text (then its value
    // is the same), or its value equals the product's.
    const auto sameProduct = [&]() {
        const FieldRef& code = src.fields[movement::Code];
        return (code.pos != 0 && dbfcdx::sameBytes(wa.getChars(code.pos), productKey)) || number(wa, code) == product;
    };
    while (!wa.eof() && sameProduct()) {
        classify(wa, src.fields, store, runDate, acc);
        skip(wa);
    }
}

// Copies the counting movements of the table in the current work area into
// a new table `name`, opens it in that work area and indexes it by product.
void buildWorkTable(dbfcdx::Engine& engine, std::string_view name, CallSite calledFrom = CallSite::current()) {
    const RoutineScope frame(routine::kWorkTableBuild, calledFrom);
    copyTo(engine.current(), name, copiedMovementFields(), kMovementFilter);
    dbfcdx::OpenOptions options;
    options.alias = "_MOV";
    options.mode = dbfcdx::OpenMode::Exclusive;
    options.newArea = false;
    (void)open(engine, name, options);  // refused: the tag below raises on the empty area
    createTag(engine.current(), name, "", kMovementKey);
}

}  // namespace

JobCounts movementAggregationJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit) {
    const std::string& storeDir = visit.storeDir;
    const int store = ctx.storeNumber;
    int64_t updates = 0;

    closeAll(engine);
    openTable(engine, storeDir, kMovementTable, kMovementTable);
    // A movement table that could not be opened ends the run at the copy
    // below, so a visit that reaches its end has always read the table.
    const bool tableOpened = engine.current().used();
    const int64_t records = engine.current().recCount();

    // The work table is made under "mem:_mov" where the file system allows
    // it, else under "tmp\_mov"; only the first attempt is trapped.
    try {
        buildWorkTable(engine, kWorkTable);
    } catch (const std::exception&) {
        drop(engine, kWorkTable);
        drop(engine, kFallbackWorkTable);
        buildWorkTable(engine, kFallbackWorkTable);
    }
    MovementSource work{&engine.current(), MovementFields(kMovementFields, engine.current())};

    const std::string secondTable = storeDir + std::string(kSecondTable);
    const bool hasSecondTable = fileThere(secondTable + std::string(kTableExtension));
    MovementSource* second = nullptr;
    MovementSource secondSource{nullptr, MovementFields(kMovementFields)};
    if (hasSecondTable) {
        reportLine("Classificando " + secondTable);
        dbfcdx::OpenOptions options;
        options.alias = "_movnf";
        options.mode = dbfcdx::OpenMode::Exclusive;
        (void)open(engine, secondTable, options);  // refused: the index step below raises on the empty area
        WorkArea& wa = engine.current();
        if (!fileThere(secondTable + std::string(kIndexExtension))) {
            setForCondition(wa, kMovementFilter);
            createTag(wa, secondTable, "", kMovementKey, dbfcdx::Creation::New);  // made because missing
        } else {
            openIndex(wa, secondTable);
        }
        reportLine("processando" + secondTable);
        secondSource = MovementSource{&wa, MovementFields(kMovementFields, wa)};
        second = &secondSource;
    }

    openTable(engine, ctx.centralDirectory, kBalanceTable, kBalanceTable);
    WorkArea& balance = engine.current();
    const BalanceFields bf(kBalanceFields, balance);
    const dbfcdx::Timestamp tableTimestamp = visit.tableTimestamp();
    char productKey[kProductKeyWidth];
    const Value rising = Value::chars("+"), falling = Value::chars("-");

    while (!balance.eof()) {
        // Most rows belong to other stores: the store is read first, the
        // product only for the store's own rows (a table without a product
        // field still fails on its first row, by name).
        if (bf[balance::Code].pos == 0) number(balance, bf[balance::Code]);
        if (number(balance, bf[balance::Store]) == store) {
            const double product = number(balance, bf[balance::Code]);
            Accumulators acc;
            dbfcdx::formatNumber(product, kProductKeyWidth, 0, productKey);
            const std::string_view key(productKey, kProductKeyWidth);
            aggregate(work, key, product, store, ctx.S_DATUAL, acc);
            if (second) aggregate(*second, key, product, store, ctx.S_DATUAL, acc);

            if (!acc.firstEntry.empty()) {
                const Date registered = date(balance, bf[balance::Registered]);
                if (registered.empty() || registered > acc.firstEntry) {
                    lockCurrentRecord(balance);
                    put(balance, bf[balance::Registered], Value::ofDate(acc.firstEntry));
                }
            }
            if (!acc.latestEntry.empty()) {
                const Date purchased = date(balance, bf[balance::Purchased]);
                if (purchased.empty() || purchased < acc.latestEntry) {
                    lockCurrentRecord(balance);
                    put(balance, bf[balance::Purchased], Value::ofDate(acc.latestEntry));
                }
            }

            // Oldest period first, so a positive slope means rising sales.
            const double periods[4] = {acc.byAge[3], acc.byAge[2], acc.byAge[1], acc.byAge[0]};
            const Value& trend = linearRegression(periods).slope > 0 ? rising : falling;

            const double rowAgeSum = number(balance, bf[balance::Age1]) + number(balance, bf[balance::Age2]) +
                                     number(balance, bf[balance::Age3]) + number(balance, bf[balance::Age4]) +
                                     number(balance, bf[balance::Age5]);
            const bool differs = number(balance, bf[balance::Entries]) != acc.entries ||
                                 number(balance, bf[balance::Sales]) != acc.sales ||
                                 number(balance, bf[balance::AdjustIn]) != acc.adjustIn ||
                                 number(balance, bf[balance::AdjustOut]) != acc.adjustOut ||
                                 number(balance, bf[balance::TransferIn]) != acc.transferIn ||
                                 number(balance, bf[balance::TransferOut]) != acc.transferOut || rowAgeSum != acc.ageSum();
            if (differs) {
                lockCurrentRecord(balance);
                put(balance, bf[balance::Stamp], Value::ofTimestamp(tableTimestamp));
                put(balance, bf[balance::Entries], Value::number(acc.entries));
                put(balance, bf[balance::Sales], Value::number(acc.sales));
                put(balance, bf[balance::AdjustIn], Value::number(acc.adjustIn));
                put(balance, bf[balance::AdjustOut], Value::number(acc.adjustOut));
                put(balance, bf[balance::TransferIn], Value::number(acc.transferIn));
                put(balance, bf[balance::TransferOut], Value::number(acc.transferOut));
                for (int i = 0; i < 5; ++i) put(balance, bf[balance::Age1 + i], Value::number(acc.byAge[i]));
                put(balance, bf[balance::Trend], trend);
                ++updates;
            }
        }
        skipToNumber(balance, bf[balance::Store].pos, store);  // past the rows of other stores
    }

    closeAll(engine);
    drop(engine, kWorkTable);
    return JobCounts{records, 0, updates, tableOpened};
}

}  // namespace zova
