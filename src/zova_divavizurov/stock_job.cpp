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
#include "zova_divavizurov/product_table.h"
#include "zova_divavizurov/engine_calls.h"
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

// Walks the product table by record number and looks each product up in the balance table by
// product and store: a row found is updated if its stock differs, a missing one is appended.
// Returns the counts and whether the product table opened.
JobCounts stockSnapshotJob(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit) {
    closeAll(engine);
    int64_t updates = 0;
    int64_t additions = 0;

    openTable(engine, ctx.centralDirectory, kBalanceTable, kBalanceTable, kBalanceTable, kBalanceKey);
    // Taken before the product table is opened, because that open uses a new area and
    // engine.current() then means the product table.
    WorkArea& balance = engine.current();

    dbfcdx::OpenOptions options;
    options.alias = std::string(kProductAlias);
    options.mode = ctx.storeNumber == kHeadOfficeStore ? dbfcdx::OpenMode::Shared : dbfcdx::OpenMode::Exclusive;
    options.newArea = true;
    // A refused open does not end the job here: the result goes back in the JobCounts, so the
    // caller can tell it from a table without records.
    const bool opened = open(engine, visit.storeDir + std::string(kProductTable), options);
    WorkArea& product = engine.current();

    const int64_t records = product.recCount();
    ProgressHandle handle{ctx.S_DATUAL};
    progress(handle, "Create", "Syncronizando Saldos Lojas... ");

    if (records > 0) {
        const TableFields<product::kCount> prod(kProductFields, product);
        const TableFields<balance::kCount> bal(kBalanceFields, balance);
        const FieldRef& prodCode = prod[product::Code];
        const FieldRef& prodStock = prod[product::Stock];
        const FieldRef& prodRegistered = prod[product::Registered];
        const FieldRef& balCode = bal[balance::Code];
        const FieldRef& balStore = bal[balance::Store];
        const FieldRef& balRegistered = bal[balance::Registered];
        const FieldRef& balStamp = bal[balance::Stamp];
        const FieldRef& balStock = bal[balance::Stock];

        // One stamp for the whole visit: each row changed or added carries the product table's own
        // timestamp, not the time of the copy.
        const Value tableStamp = Value::ofTimestamp(visit.tableTimestamp());
        const Value storeNumber = Value::number(ctx.storeNumber);
        // Reused for every row. numberValue carries first the code and then the stock, so each
        // assignment must stay directly before its put.
        Value numberValue = Value::number(0);
        Value dateValue = Value::ofDate(dbfcdx::Date{});

        char key[kProductKeyWidth + kStoreKeyWidth];
        // The store number fills the tail of the key once, since it is the same for all rows; the
        // loop rewrites just the product part in front. keyText views this buffer, so it shows the
        // new key without being rebuilt.
        dbfcdx::formatNumber(ctx.storeNumber, kStoreKeyWidth, 0, key + kProductKeyWidth);
        const std::string_view keyText(key, sizeof key);

        for (int64_t n = 1; n <= records; ++n) {
            goTo(product, n);
            const double code = number(product, prodCode);
            const double stock = number(product, prodStock);
            dbfcdx::formatNumber(code, kProductKeyWidth, 0, key);

            if (seek(balance, keyText)) {
                // A row whose stock is equal keeps its old stamp and is not counted, so `updates`
                // is the number of rows changed, not of rows found.
                if (number(balance, balStock) != stock) {
                    ++updates;
                    (void)lockRecord(balance);  // refused: the put below raises "Lock required"
                    put(balance, balStamp, tableStamp);
                    numberValue.num = stock;
                    put(balance, balStock, numberValue);
                }
            } else {
                if (!appendBlank(balance)) appendRefused(balance);
                ++additions;
                // A new row gets all five fields, beginning with the code and store that identify
                // it.
                numberValue.num = code;
                put(balance, balCode, numberValue);
                put(balance, balStore, storeNumber);
                dateValue.date = date(product, prodRegistered);
                put(balance, balRegistered, dateValue);
                put(balance, balStamp, tableStamp);
                numberValue.num = stock;
                put(balance, balStock, numberValue);
            }

            // True at the 50th update or the 10th addition, for example. The tests for > 0 are
            // needed because 0 is a multiple of any batch size and would otherwise commit before
            // anything changed.
            if ((updates > 0 && updates % kUpdatesPerCommit == 0) ||
                (additions > 0 && additions % kAdditionsPerCommit == 0)) {
                // Written before the locks go, so another program cannot lock a row whose change
                // is still pending.
                commit(balance);
                unlock(balance);
            }
            progress(handle, "Step", "", n, records);
        }
    }

    // Also writes what the last, incomplete batch left pending. Neither `balance` nor `product`
    // may be used after this; the record count was copied earlier.
    closeAll(engine);
    progress(handle, "Close");
    return JobCounts{records, additions, updates, opened};
}

}  // namespace zova
