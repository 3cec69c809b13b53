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
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/field_ref.h"
#include "zova_divavizurov/jobs.h"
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

struct MovementFields {
    FieldRef pCod{"pCod"}, mFgEs{"mFgEs"}, mQuant{"mQuant"}, mData{"mData"}, mTipoVen{"mTipoVen"},
        mCodForC{"mCodForC"};
    MovementFields() = default;
    explicit MovementFields(WorkArea& wa) {
        for (FieldRef* f : {&pCod, &mFgEs, &mQuant, &mData, &mTipoVen, &mCodForC}) f->pos = wa.fieldPos(f->name);
    }
};

struct BalanceFields {
    FieldRef pcod{"pcod"}, floja{"floja"}, pdatacad{"pdatacad"}, pdatacomp{"pdatacomp"}, fdataref{"fdataref"};
    FieldRef se{"se"}, ss{"ss"}, sebal{"sebal"}, ssbal{"ssbal"}, setf{"setf"}, sstf{"sstf"};
    FieldRef sst[5] = {{"sst1"}, {"sst2"}, {"sst3"}, {"sst4"}, {"sst5"}};
    FieldRef tendencia{"tendencia"};
    explicit BalanceFields(WorkArea& wa) {
        for (FieldRef* f : {&pcod, &floja, &pdatacad, &pdatacomp, &fdataref, &se, &ss, &sebal, &ssbal, &setf,
                            &sstf, &sst[0], &sst[1], &sst[2], &sst[3], &sst[4], &tendencia})
            f->pos = wa.fieldPos(f->name);
    }
};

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
    const double q = number(wa, f.mQuant);
    const std::string_view kind = chars(wa, f.mTipoVen);
    const bool exit = beginsWith(chars(wa, f.mFgEs), "S");
    if (beginsWith(kind, "B")) {
        (exit ? acc.adjustOut : acc.adjustIn) += q;
        return;
    }
    bool transfer = beginsWith(kind, "6");
    if (!transfer && store == kHeadOfficeStore && exit) {
        const double counterpart = number(wa, f.mCodForC);
        transfer = counterpart >= kFirstStoreCounterpart && counterpart <= kLastStoreCounterpart;
    }
    if (transfer) {
        (exit ? acc.transferOut : acc.transferIn) += q;
        return;
    }
    const Date when = date(wa, f.mData);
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
               Accumulators& acc) {
    ROUTINE("MOVIMENTOSDOPRODUTO");
    WorkArea& wa = *src.area;
    AT_LINE();
    if (!wa.seek(productKey)) return;
    // The same product: the field's text is the key's text (then its value
    // is the same), or its value equals the product's.
    const auto sameProduct = [&]() {
        return (src.fields.pCod.pos != 0 && dbfcdx::sameBytes(wa.getChars(src.fields.pCod.pos), productKey)) ||
               number(wa, src.fields.pCod) == product;
    };
    while (!wa.eof() && sameProduct()) {
        classify(wa, src.fields, store, runDate, acc);
        wa.skip();
    }
}

// Copies the counting movements of the table in the current work area into
// a new table `name`, opens it in that work area and indexes it by product.
void buildWorkTable(dbfcdx::Engine& engine, std::string_view name) {
    ROUTINE("CRIATABELADETRABALHO");
    WorkArea& wa = engine.current();
    AT_LINE();
    wa.copyTo(name, {"pCod", "mFgEs", "mQuant", "mData", "mTipoVen", "mCodForC"}, kMovementFilter);
    dbfcdx::OpenOptions options;
    options.alias = "_MOV";
    options.mode = dbfcdx::OpenMode::Exclusive;
    options.newArea = false;
    AT_LINE();
    (void)engine.open(name, options);  // refused: the tag below raises on the empty area
    AT_LINE();
    engine.current().createTag(name, "", kMovementKey);
}

}  // namespace

JobCounts movementAggregationJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit) {
    const std::string& storeDir = visit.storeDir;
    const int store = ctx.storeNumber;
    int64_t updates = 0;

    engine.closeAll();
    AT_LINE();
    ABRA(engine, "0", storeDir, kMovementTable, kMovementTable);
    // A movement table that could not be opened ends the run at the copy
    // below, so a visit that reaches its end has always read the table.
    const bool tableOpened = engine.current().used();
    const int64_t records = engine.current().recCount();

    // The work table is made under "mem:_mov" where the file system allows
    // it, else under "tmp\_mov"; only the first attempt is trapped.
    try {
        buildWorkTable(engine, kWorkTable);
    } catch (const std::exception&) {
        engine.drop(kWorkTable);
        engine.drop(kFallbackWorkTable);
        AT_LINE();
        buildWorkTable(engine, kFallbackWorkTable);
    }
    MovementSource work{&engine.current(), MovementFields(engine.current())};

    const std::string secondTable = storeDir + std::string(kSecondTable);
    AT_LINE();
    const bool hasSecondTable = fileThere(secondTable + std::string(kTableExtension));
    MovementSource* second = nullptr;
    MovementSource secondSource{nullptr, MovementFields()};
    if (hasSecondTable) {
        reportLine("Classificando " + secondTable);
        dbfcdx::OpenOptions options;
        options.alias = "_movnf";
        options.mode = dbfcdx::OpenMode::Exclusive;
        AT_LINE();
        (void)engine.open(secondTable, options);  // refused: the index step below raises on the empty area
        WorkArea& wa = engine.current();
        AT_LINE();
        if (!fileThere(secondTable + std::string(kIndexExtension))) {
            wa.setForCondition(kMovementFilter);
            AT_LINE();
            wa.createTag(secondTable, "", kMovementKey, false, dbfcdx::Creation::New);  // made because missing
        } else {
            AT_LINE();
            wa.openIndex(secondTable);
        }
        reportLine("processando" + secondTable);
        secondSource = MovementSource{&wa, MovementFields(wa)};
        second = &secondSource;
    }

    AT_LINE();
    ABRA(engine, "0", ctx.centralDirectory, kBalanceTable, kBalanceTable);
    WorkArea& balance = engine.current();
    const BalanceFields bf(balance);
    const dbfcdx::Timestamp tableTimestamp = visit.tableTimestamp();
    char productKey[kProductKeyWidth];
    const Value rising = Value::chars("+"), falling = Value::chars("-");

    while (!balance.eof()) {
        AT_LINE();
        // Most rows belong to other stores: the store is read first, the
        // product only for the store's own rows (a table without a product
        // field still fails on its first row, by name).
        if (bf.pcod.pos == 0) number(balance, bf.pcod);
        if (number(balance, bf.floja) == store) {
            const double product = number(balance, bf.pcod);
            Accumulators acc;
            dbfcdx::formatNumber(product, kProductKeyWidth, 0, productKey);
            const std::string_view key(productKey, kProductKeyWidth);
            aggregate(work, key, product, store, ctx.S_DATUAL, acc);
            if (second) aggregate(*second, key, product, store, ctx.S_DATUAL, acc);

            if (!acc.firstEntry.empty()) {
                const Date registered = date(balance, bf.pdatacad);
                if (registered.empty() || registered > acc.firstEntry) {
                    REGLOCK(balance);
                    AT_LINE();
                    put(balance, bf.pdatacad, Value::ofDate(acc.firstEntry));
                }
            }
            if (!acc.latestEntry.empty()) {
                const Date purchased = date(balance, bf.pdatacomp);
                if (purchased.empty() || purchased < acc.latestEntry) {
                    REGLOCK(balance);
                    AT_LINE();
                    put(balance, bf.pdatacomp, Value::ofDate(acc.latestEntry));
                }
            }

            // Oldest period first, so a positive slope means rising sales.
            const double periods[4] = {acc.byAge[3], acc.byAge[2], acc.byAge[1], acc.byAge[0]};
            const Value& trend = CALCULAREGRESSAOLINEAR(periods).slope > 0 ? rising : falling;

            const double rowAgeSum = number(balance, bf.sst[0]) + number(balance, bf.sst[1]) +
                                     number(balance, bf.sst[2]) + number(balance, bf.sst[3]) +
                                     number(balance, bf.sst[4]);
            const bool differs = number(balance, bf.se) != acc.entries || number(balance, bf.ss) != acc.sales ||
                                 number(balance, bf.sebal) != acc.adjustIn ||
                                 number(balance, bf.ssbal) != acc.adjustOut ||
                                 number(balance, bf.setf) != acc.transferIn ||
                                 number(balance, bf.sstf) != acc.transferOut || rowAgeSum != acc.ageSum();
            if (differs) {
                REGLOCK(balance);
                AT_LINE();
                put(balance, bf.fdataref, Value::ofTimestamp(tableTimestamp));
                put(balance, bf.se, Value::number(acc.entries));
                put(balance, bf.ss, Value::number(acc.sales));
                put(balance, bf.sebal, Value::number(acc.adjustIn));
                put(balance, bf.ssbal, Value::number(acc.adjustOut));
                put(balance, bf.setf, Value::number(acc.transferIn));
                put(balance, bf.sstf, Value::number(acc.transferOut));
                for (int i = 0; i < 5; ++i) put(balance, bf.sst[i], Value::number(acc.byAge[i]));
                put(balance, bf.tendencia, trend);
                ++updates;
            }
        }
        AT_LINE();
        balance.skipToNumber(bf.floja.pos, store);  // past the rows of other stores
    }

    AT_LINE();
    engine.closeAll();
    engine.drop(kWorkTable);
    return JobCounts{records, 0, updates, tableOpened};
}

}  // namespace zova
