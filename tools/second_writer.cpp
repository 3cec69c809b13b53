// second_writer: another program of the chain writing the balance table while
// zova_divavizurov runs, for the concurrency tests.
//
//   second_writer <se_prdlj.dbf> [--store N] [--iterations N] [--stop-file PATH]
//                 [--min-iterations N] [--pause-ms N] [--first-code N]
//
// Opens the table shared with its production index (tag "se_prdlj", which
// must exist) and, each iteration:
//   - appends a row of its own store (floja N, default 99) with a new product
//     code, under the append lock and the new record's lock;
//   - updates one of its earlier rows under a record lock: a new stock, and
//     every third update a new product code, so that its key moves in the tag;
//   - seeks every row it wrote back through the tag and checks that the tag
//     leads to it;
//   - commits every 10 iterations.
// It stops after --iterations (default 200), or, with --stop-file, once that
// file exists and at least --min-iterations are done (--iterations then caps).
//
// Output, one line each: "ROW <recno> <pcod> <floja> <peatual> <se>" for
// every row it owns, as it left them, then "DONE appended=<n> updated=<n>
// lockfail=<n> missed=<n>". Lines beginning "MISS" report a row the tag did
// not lead to. Exit 0 when every seek found its row, 1 when one did not, 2 on
// a runtime error (the error is printed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dbfcdx/engine.h"
#include "platform/platform.h"

namespace {

struct Options {
    std::string table;
    int store = 99;
    long iterations = 200;
    long minIterations = 0;
    std::string stopFile;
    int pauseMs = 0;
    int firstCode = 900000;
};

struct OwnRow {
    int64_t recno = 0;
    int pcod = 0;
    double peatual = 0;
    double se = 0;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nusage: second_writer <se_prdlj.dbf> [--store N] [--iterations N] [--stop-file PATH]\n"
                 "                     [--min-iterations N] [--pause-ms N] [--first-code N]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.substr(0, 2) != "--") {
            if (!o.table.empty()) usage("more than one table");
            o.table = arg;
            continue;
        }
        if (i + 1 >= argc) usage("missing value");
        const char* value = argv[++i];
        if (arg == "--store") o.store = std::atoi(value);
        else if (arg == "--iterations") o.iterations = std::atol(value);
        else if (arg == "--min-iterations") o.minIterations = std::atol(value);
        else if (arg == "--stop-file") o.stopFile = value;
        else if (arg == "--pause-ms") o.pauseMs = std::atoi(value);
        else if (arg == "--first-code") o.firstCode = std::atoi(value);
        else usage("unknown option");
    }
    if (o.table.empty()) usage("no table given");
    if (o.store < 1 || o.store > 9999) usage("--store must be 1..9999");
    if (o.iterations < 0 || o.firstCode < 1 || o.firstCode + 2 * o.iterations > 999999)
        usage("product codes would not fit 6 digits");
    return o;
}

// The key of tag "se_prdlj": Str(pcod,6)+str(fLoja,4).
std::string balanceKey(int pcod, int store) {
    char key[16];
    std::snprintf(key, sizeof key, "%6d%4d", pcod, store);
    return key;
}

class Writer {
public:
    Writer(dbfcdx::Engine& engine, const Options& o) : engine_(engine), o_(o) {}

    int run() {
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.alias = "BALANCE";
        if (!engine_.open(o_.table, options)) {
            std::printf("ERROR %s is held exclusively by another program\n", o_.table.c_str());
            return 2;
        }
        area_ = &engine_.current();
        if (area_->tagPosition("se_prdlj") == 0) {
            std::printf("ERROR %s has no tag se_prdlj\n", o_.table.c_str());
            return 2;
        }
        area_->setOrder("se_prdlj");
        pcod_ = area_->fieldPos("pcod");
        floja_ = area_->fieldPos("floja");
        peatual_ = area_->fieldPos("peatual");
        se_ = area_->fieldPos("se");
        tendencia_ = area_->fieldPos("tendencia");
        if (!pcod_ || !floja_ || !peatual_ || !se_ || !tendencia_) {
            std::printf("ERROR %s lacks a balance field\n", o_.table.c_str());
            return 2;
        }

        nextCode_ = o_.firstCode;
        long done = 0;
        while (!finished(done)) {
            appendRow(done);
            if (!rows_.empty()) updateRow(done);
            if (done % 10 == 9) area_->commit();
            ++done;
            if (o_.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o_.pauseMs));
        }
        area_->unlock();
        verifyAll();
        engine_.closeAll();

        for (const OwnRow& r : rows_)
            std::printf("ROW %lld %d %d %.3f %.3f\n", static_cast<long long>(r.recno), r.pcod, o_.store, r.peatual,
                        r.se);
        std::printf("DONE appended=%ld updated=%ld lockfail=%ld missed=%ld\n", appended_, updated_, lockFailed_,
                    missed_);
        return missed_ == 0 ? 0 : 1;
    }

private:
    bool finished(long done) const {
        if (done >= o_.iterations) return true;
        if (o_.stopFile.empty()) return false;
        return done >= o_.minIterations && platform::fileExists(o_.stopFile).valueOr(false);
    }

    void appendRow(long i) {
        if (!area_->appendBlank()) {  // the new record's lock was refused
            ++lockFailed_;
            return;
        }
        OwnRow r;
        r.recno = area_->recNo();
        r.pcod = nextCode_++;
        r.peatual = double(i % 1000) + 0.125;
        area_->put(pcod_, dbfcdx::Value::number(r.pcod));
        area_->put(floja_, dbfcdx::Value::number(o_.store));
        area_->put(peatual_, dbfcdx::Value::number(r.peatual));
        area_->put(se_, dbfcdx::Value::number(r.se));
        area_->put(tendencia_, dbfcdx::Value::chars("+"));
        rows_.push_back(r);
        ++appended_;
        seekOwn(rows_.back());
    }

    void updateRow(long i) {
        OwnRow& r = rows_[size_t(i * 7919) % rows_.size()];
        area_->goTo(r.recno);
        if (!area_->lockRecord()) {
            ++lockFailed_;
            return;
        }
        r.peatual = double((i * 37) % 5000) + 0.5;
        r.se = double(i);
        area_->put(peatual_, dbfcdx::Value::number(r.peatual));
        area_->put(se_, dbfcdx::Value::number(r.se));
        if (i % 3 == 0) {
            r.pcod = nextCode_++;
            area_->put(pcod_, dbfcdx::Value::number(r.pcod));
        }
        ++updated_;
        seekOwn(r);
    }

    // Seeks a row's key (writing the pending change first) and checks that
    // the tag leads to that very record among the key's entries.
    void seekOwn(const OwnRow& r) {
        const std::string key = balanceKey(r.pcod, o_.store);
        bool ok = area_->seek(key);
        while (ok && !area_->eof() && area_->recNo() != r.recno) {
            area_->skip();
            ok = !area_->eof() && area_->getNumber(pcod_) == r.pcod && area_->getNumber(floja_) == o_.store;
        }
        if (!ok || area_->recNo() != r.recno) {
            ++missed_;
            std::printf("MISS recno %lld key \"%s\"\n", static_cast<long long>(r.recno), key.c_str());
        }
    }

    void verifyAll() {
        for (const OwnRow& r : rows_) seekOwn(r);
    }

    dbfcdx::Engine& engine_;
    const Options& o_;
    dbfcdx::WorkArea* area_ = nullptr;
    int pcod_ = 0, floja_ = 0, peatual_ = 0, se_ = 0, tendencia_ = 0;
    int nextCode_ = 0;
    std::vector<OwnRow> rows_;
    long appended_ = 0, updated_ = 0, lockFailed_ = 0, missed_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    try {
        dbfcdx::Engine engine;
        return Writer(engine, o).run();
    } catch (const dbfcdx::RuntimeError& e) {
        std::printf("ERROR %s\n", e.messageWithOsCode().c_str());
        return 2;
    }
}
