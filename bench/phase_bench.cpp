// Per-phase figures of the two balance jobs, measured on one store of a chain
// through the same table engine operations the jobs use, in the same order:
//
//   snapshot.appends  seek (not found), append, 5 field writes, commit every 10
//                     additions; on an empty balance table with its tag
//   snapshot.seeks    seek (found), stock compared equal; nothing written
//   snapshot.updates  seek, lock, 2 field writes, commit every 50 updates
//   movement.copy     filtered copy of the movement table into the work table
//   movement.index    the work table's tag built
//   movement.walk     the balance table walked in record order; for each row
//                     of the store a seek in the work table and its movements
//                     read and classified, the row's totals compared
//   balance.walk      the whole balance table read in record order and every
//                     row's store compared, as the movement job does once per
//                     store; COUNT is the rows visited
//   balance.walk.skip the same with one skip and one field read per row
//
// The program itself has no timing hooks: its whole-run figures come from
// outside (bench/run_bench.py); these loops show where a job's time goes.
//
//   phase_bench CHAIN_DIR STORE SCRATCH_DIR
//
// CHAIN_DIR holds a chain after a first run (its balance table has every
// store's rows); nothing in it is changed: the balance table is copied into
// SCRATCH_DIR first. Prints one line per phase:
//   phase NAME COUNT SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/text_format.h"
#include "dbfcdx/value.h"
#include "platform/platform.h"

namespace {

namespace fs = std::filesystem;
using dbfcdx::Value;
using dbfcdx::WorkArea;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBalanceKey = "Str(pcod,6)+str(fLoja,4)";
constexpr std::string_view kMovementFilter =
    "mFgEs$\"SE\".AND.mQuant>0.AND.(mTipoVen=\"B\".OR.(mTipoVen<>\"C\".AND.fNumPed>0.AND.mfNum<>0)).AND.!deleted()";
constexpr std::string_view kMovementKey = "str(pcod,6)+mfges+dtos(mData)";

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void report(const char* name, int64_t count, double seconds) {
    std::printf("phase %-18s %10lld %10.4f\n", name, static_cast<long long>(count), seconds);
    std::fflush(stdout);
}

dbfcdx::OpenOptions opening(const char* alias, dbfcdx::OpenMode mode, bool newArea = true) {
    dbfcdx::OpenOptions o;
    o.alias = alias;
    o.mode = mode;
    o.newArea = newArea;
    return o;
}

// Opens the balance table shared with its tag as the controlling order.
WorkArea& openBalance(dbfcdx::Engine& engine, const std::string& table, bool withTag) {
    if (!engine.open(table, opening("se_prdlj", dbfcdx::OpenMode::Shared))) throw std::runtime_error("open " + table);
    WorkArea& wa = engine.current();
    if (withTag) {
        if (wa.tagPosition("se_prdlj") == 0) wa.createTag(table, "se_prdlj", kBalanceKey);
        wa.setOrder("se_prdlj");
    }
    return wa;
}

struct Snapshot {
    int64_t seeks = 0, updates = 0, additions = 0;
};

// The snapshot job's loop over the products. changeStock: every stock read
// from the product table is written with 1 added (every row differs).
Snapshot snapshotLoop(WorkArea& product, WorkArea& balance, int store, bool changeStock,
                      dbfcdx::Timestamp stamp) {
    const int pCode = product.fieldPos("pcod"), pStock = product.fieldPos("peatual"), pReg = product.fieldPos("pdatacad");
    const int bCode = balance.fieldPos("pcod"), bStore = balance.fieldPos("floja"), bReg = balance.fieldPos("pdatacad"),
              bStamp = balance.fieldPos("fdataref"), bStock = balance.fieldPos("peatual");
    Snapshot s;
    char key[10];
    dbfcdx::formatNumber(store, 4, 0, key + 6);
    const std::string_view keyText(key, sizeof key);
    Value number = Value::number(0), date = Value::ofDate({}), stampValue = Value::ofTimestamp(stamp),
          storeValue = Value::number(store);
    const int64_t records = product.recCount();
    for (int64_t n = 1; n <= records; ++n) {
        product.goTo(n);
        const double code = product.getNumber(pCode);
        const double stock = product.getNumber(pStock) + (changeStock ? 1 : 0);
        dbfcdx::formatNumber(code, 6, 0, key);
        ++s.seeks;
        if (balance.seek(keyText)) {
            if (balance.getNumber(bStock) != stock) {
                ++s.updates;
                balance.lockRecord();
                balance.put(bStamp, stampValue);
                number.num = stock;
                balance.put(bStock, number);
            }
        } else {
            if (!balance.appendBlank()) throw std::runtime_error("append refused");
            ++s.additions;
            number.num = code;
            balance.put(bCode, number);
            balance.put(bStore, storeValue);
            date.date = product.getDate(pReg);
            balance.put(bReg, date);
            balance.put(bStamp, stampValue);
            number.num = stock;
            balance.put(bStock, number);
        }
        if ((s.updates > 0 && s.updates % 50 == 0) || (s.additions > 0 && s.additions % 10 == 0)) {
            balance.commit();
            balance.unlock();
        }
    }
    return s;
}

struct Totals {
    double sums[11] = {};
    dbfcdx::Date first, latest;
};

// The movement job's walk: every balance row of the store, its movements
// read from the work table through a seek, its totals compared.
int64_t walk(WorkArea& balance, WorkArea& mov, int store, dbfcdx::Date today, int64_t& differing) {
    const int bCode = balance.fieldPos("pcod"), bStore = balance.fieldPos("floja");
    const char* totalNames[11] = {"se", "ss", "sebal", "ssbal", "setf", "sstf", "sst1", "sst2", "sst3", "sst4", "sst5"};
    int bTotal[11];
    for (int i = 0; i < 11; ++i) bTotal[i] = balance.fieldPos(totalNames[i]);
    const int mCode = mov.fieldPos("pCod"), mDir = mov.fieldPos("mFgEs"), mQty = mov.fieldPos("mQuant"),
              mDate = mov.fieldPos("mData"), mKind = mov.fieldPos("mTipoVen"), mCp = mov.fieldPos("mCodForC");
    int64_t rows = 0;
    differing = 0;
    char key[6];
    balance.goTop();
    while (!balance.eof()) {
        const double product = balance.getNumber(bCode);
        if (balance.getNumber(bStore) == store) {
            ++rows;
            Totals t;
            dbfcdx::formatNumber(product, 6, 0, key);
            if (mov.seek(std::string_view(key, 6))) {
                while (!mov.eof() && mov.getNumber(mCode) == product) {
                    const double q = mov.getNumber(mQty);
                    const char kind = mov.getChars(mKind)[0];
                    const bool exit = mov.getChars(mDir)[0] == 'S';
                    if (kind == 'B') {
                        t.sums[exit ? 3 : 2] += q;
                    } else if (kind == '6' || (store == 1 && exit && mov.getNumber(mCp) >= 2 && mov.getNumber(mCp) <= 7)) {
                        t.sums[exit ? 5 : 4] += q;
                    } else {
                        const dbfcdx::Date when = mov.getDate(mDate);
                        if (exit) {
                            t.sums[1] += q;
                            const int64_t age = int64_t(today.jd) - when.jd;
                            t.sums[age <= 90 ? 6 : age <= 180 ? 7 : age <= 270 ? 8 : age <= 360 ? 9 : 10] += q;
                        } else {
                            t.sums[0] += q;
                            if (when > t.latest) t.latest = when;
                            if (when < t.first || t.first.empty()) t.first = when;
                        }
                    }
                    mov.skip();
                }
            }
            for (int i = 0; i < 11; ++i)
                if (balance.getNumber(bTotal[i]) != t.sums[i]) {
                    ++differing;
                    break;
                }
        }
        balance.skip();
    }
    return rows;
}

// The movement job's pass over the balance table without the work for the
// store's rows: every row visited, its store field compared. engineWalk: the
// rows of other stores passed over by skipToNumber, as the job does; else
// one skip and one field read per row.
int64_t storeRows(WorkArea& balance, int store, bool engineWalk) {
    const int bStore = balance.fieldPos("floja");
    int64_t rows = 0;
    balance.goTop();
    if (engineWalk) {
        if (!balance.eof() && balance.getNumber(bStore) != store) balance.skipToNumber(bStore, store);
        for (; !balance.eof(); balance.skipToNumber(bStore, store)) ++rows;
        return rows;
    }
    for (; !balance.eof(); balance.skip())
        if (balance.getNumber(bStore) == store) ++rows;
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: phase_bench CHAIN_DIR STORE SCRATCH_DIR\n");
        return 2;
    }
    platform::keepFreedMemory();  // as the program does
    try {
        const fs::path chain = argv[1];
        const int store = std::atoi(argv[2]);
        const fs::path scratch = argv[3];
        fs::remove_all(scratch);
        fs::create_directories(scratch / "full");
        fs::create_directories(scratch / "empty");
        const fs::path central = chain / "central";
        fs::copy_file(central / "se_prdlj.dbf", scratch / "full" / "se_prdlj.dbf");
        if (fs::exists(central / "se_prdlj.cdx")) fs::copy_file(central / "se_prdlj.cdx", scratch / "full" / "se_prdlj.cdx");
        const std::string storeDir =
            store == 1 ? central.string() + "/" : (chain / "lojas" / (store < 10 ? "loja0" : "loja")).string() + std::to_string(store) + "/";
        const platform::LocalTime now = platform::localNow();
        const dbfcdx::Date today = dbfcdx::makeDate(now.year, now.month, now.day);
        const dbfcdx::Timestamp stamp = dbfcdx::makeTimestamp(today, now.hour, now.minute, now.second, 0);

        dbfcdx::Engine engine;
        const std::string full = (scratch / "full" / "se_prdlj").string();
        const std::string empty = (scratch / "empty" / "se_prdlj").string();
        {
            engine.open(full, opening("se_prdlj", dbfcdx::OpenMode::Shared));
            std::vector<dbfcdx::FieldDesc> fields;
            for (const dbfcdx::StructRow& r : engine.current().structure())
                fields.push_back({r.name, r.type[0], r.length, r.decimals});
            engine.closeAll();
            engine.create(empty, fields);
        }

        // Snapshot phases.
        auto openProduct = [&]() -> WorkArea& {
            const dbfcdx::OpenMode mode = store == 1 ? dbfcdx::OpenMode::Shared : dbfcdx::OpenMode::Exclusive;
            if (!engine.open(storeDir + "se_prod", opening("_prod", mode))) throw std::runtime_error("open se_prod");
            return engine.current();
        };
        {
            WorkArea& balance = openBalance(engine, empty, true);
            WorkArea& product = openProduct();
            const auto t = Clock::now();
            const Snapshot s = snapshotLoop(product, balance, store, false, stamp);
            engine.closeAll();
            report("snapshot.appends", s.additions, since(t));
        }
        {
            WorkArea& balance = openBalance(engine, full, true);
            WorkArea& product = openProduct();
            const auto t = Clock::now();
            const Snapshot s = snapshotLoop(product, balance, store, false, stamp);
            engine.closeAll();
            if (s.updates + s.additions != 0) std::printf("note: %lld rows differed\n", static_cast<long long>(s.updates + s.additions));
            report("snapshot.seeks", s.seeks, since(t));
        }
        {
            WorkArea& balance = openBalance(engine, full, true);
            WorkArea& product = openProduct();
            const auto t = Clock::now();
            const Snapshot s = snapshotLoop(product, balance, store, true, stamp);
            engine.closeAll();
            report("snapshot.updates", s.updates, since(t));
        }

        // Movement phases.
        const std::string work = (scratch / "_mov").string();
        {
            if (!engine.open(storeDir + "se_movnf", opening("se_movnf", dbfcdx::OpenMode::Shared)))
                throw std::runtime_error("open se_movnf");
            const int64_t records = engine.current().recCount();
            auto t = Clock::now();
            engine.current().copyTo(work, {"pCod", "mFgEs", "mQuant", "mData", "mTipoVen", "mCodForC"}, kMovementFilter);
            report("movement.copy", records, since(t));
            t = Clock::now();
            engine.open(work, opening("_MOV", dbfcdx::OpenMode::Exclusive, false));
            WorkArea& mov = engine.current();
            mov.createTag(work, "", kMovementKey);
            report("movement.index", mov.recCount(), since(t));
            WorkArea& balance = openBalance(engine, full, false);
            t = Clock::now();
            int64_t differing = 0;
            const int64_t rows = walk(balance, mov, store, today, differing);
            report("movement.walk", rows, since(t));
            engine.closeAll();
            engine.drop(work);
        }
        for (const bool engineWalk : {true, false}) {
            WorkArea& balance = openBalance(engine, full, false);
            const int64_t visits = balance.recCount();
            const auto t = Clock::now();
            if (storeRows(balance, store, engineWalk) == 0) std::printf("note: no balance row of store %d\n", store);
            report(engineWalk ? "balance.walk" : "balance.walk.skip", visits, since(t));
            engine.closeAll();
        }
        fs::remove_all(scratch);
    } catch (const dbfcdx::RuntimeError& e) {
        std::fprintf(stderr, "phase_bench: %s\n", e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "phase_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
