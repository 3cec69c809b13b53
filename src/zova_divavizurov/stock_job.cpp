// The stock snapshot job: copies every product's current stock of one store
// into the central balance table, one row per product and store, adding the
// rows the balance table does not know yet.
#include <string>
#include <string_view>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/text_format.h"
#include "dbfcdx/value.h"
#include "zova_divavizurov/balance_table.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/field_ref.h"
#include "zova_divavizurov/jobs.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/table_routines.h"

namespace zova {

namespace {

using dbfcdx::Value;
using dbfcdx::WorkArea;

constexpr std::string_view kProductAlias = "_prod";

// Changed rows are committed, and their locks released, in batches.
constexpr int64_t kUpdatesPerCommit = 50;
constexpr int64_t kAdditionsPerCommit = 10;

// The append's new record could not be locked: the row would be lost, so
// the run ends here, as a refused lock on an update ends it.
[[noreturn]] void appendRefused(WorkArea& balance) {
    throw dbfcdx::RuntimeError::appendLockFailed(balance.fileName(), true);
}

}  // namespace

JobCounts stockSnapshotJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit) {
    AT_LINE();
    engine.closeAll();
    int64_t updates = 0;
    int64_t additions = 0;

    AT_LINE();
    ABRA(engine, "0", ctx.centralDirectory, kBalanceTable, kBalanceTable, kBalanceTable, kBalanceKey);
    WorkArea& balance = engine.current();

    dbfcdx::OpenOptions options;
    options.alias = std::string(kProductAlias);
    options.mode = ctx.storeNumber == kHeadOfficeStore ? dbfcdx::OpenMode::Shared : dbfcdx::OpenMode::Exclusive;
    options.newArea = true;
    AT_LINE();
    const bool opened = engine.open(visit.storeDir + std::string(kProductTable), options);
    WorkArea& product = engine.current();

    const int64_t records = product.recCount();
    ProgressHandle progress{ctx.S_DATUAL};
    OPROGRESSCGI(progress, "Create", "Syncronizando Saldos Lojas... ");

    if (records > 0) {
        const FieldRef prodCode = lookUpField(product, "pcod");
        const FieldRef prodStock = lookUpField(product, "peatual");
        const FieldRef prodRegistered = lookUpField(product, "pdatacad");
        const FieldRef balCode = lookUpField(balance, "pcod");
        const FieldRef balStore = lookUpField(balance, "floja");
        const FieldRef balRegistered = lookUpField(balance, "pdatacad");
        const FieldRef balStamp = lookUpField(balance, "fdataref");
        const FieldRef balStock = lookUpField(balance, "peatual");

        const Value tableStamp = Value::ofTimestamp(visit.tableTimestamp());
        const Value storeNumber = Value::number(ctx.storeNumber);
        Value numberValue = Value::number(0);
        Value dateValue = Value::ofDate(dbfcdx::Date{});

        char key[kProductKeyWidth + kStoreKeyWidth];
        dbfcdx::formatNumber(ctx.storeNumber, kStoreKeyWidth, 0, key + kProductKeyWidth);
        const std::string_view keyText(key, sizeof key);

        for (int64_t n = 1; n <= records; ++n) {
            AT_LINE();
            product.goTo(n);
            const double code = number(product, prodCode);
            const double stock = number(product, prodStock);
            dbfcdx::formatNumber(code, kProductKeyWidth, 0, key);

            AT_LINE();
            if (balance.seek(keyText)) {
                if (number(balance, balStock) != stock) {
                    ++updates;
                    (void)balance.lockRecord();  // refused: the put below raises "Lock required"
                    AT_LINE();
                    put(balance, balStamp, tableStamp);
                    numberValue.num = stock;
                    put(balance, balStock, numberValue);
                }
            } else {
                AT_LINE();
                if (!balance.appendBlank()) appendRefused(balance);
                ++additions;
                AT_LINE();
                numberValue.num = code;
                put(balance, balCode, numberValue);
                put(balance, balStore, storeNumber);
                dateValue.date = date(product, prodRegistered);
                put(balance, balRegistered, dateValue);
                put(balance, balStamp, tableStamp);
                numberValue.num = stock;
                put(balance, balStock, numberValue);
            }

            if ((updates > 0 && updates % kUpdatesPerCommit == 0) ||
                (additions > 0 && additions % kAdditionsPerCommit == 0)) {
                AT_LINE();
                balance.commit();
                balance.unlock();
            }
            OPROGRESSCGI(progress, "Step", "", n, records);
        }
    }

    AT_LINE();
    engine.closeAll();
    OPROGRESSCGI(progress, "Close");
    return JobCounts{records, additions, updates, opened};
}

}  // namespace zova
