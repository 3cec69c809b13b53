// Writes a sample retail chain for demonstrations and benchmarks:
//
//   OUT/quib_getenv.ini          settings: central directory "central\"
//   OUT/central/qb_sync.dbf      store registry (store 1 is the central directory)
//   OUT/central/se_prdlj.dbf     empty balance table
//   OUT/central/se_prod.dbf, se_movnf.dbf          store 1's own tables
//   OUT/lojas/lojaNN/se_prod.dbf, se_movnf.dbf     stores 2..N
//   se_movnf_idx.dbf in one store when asked (--second-table STORE)
//
// OUT is the working directory for the run. The data is pseudo-random from a
// fixed seed, so the same options always give the same files; movement dates
// spread over the two years before the reference date, in date order.
//
// usage: make_sample_chain --out DIR [--stores N] [--products N] [--movements N]
//                          [--seed S] [--ref-date YYYY-MM-DD] [--second-table STORE]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/value.h"
#include "platform/platform.h"
#include "zova_divavizurov/balance_table.h"
#include "zova_divavizurov/movement_tables.h"
#include "zova_divavizurov/product_table.h"
#include "zova_divavizurov/registry.h"

namespace {

using dbfcdx::Date;
using dbfcdx::Value;

struct Options {
    std::string out;
    int stores = 3;
    int products = 200;
    int64_t movements = 2000;
    uint64_t seed = 20240305;
    Date refDate;
    int secondTableStore = 0;  // 0: none
};

// splitmix64: the same numbers on every platform and compiler.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    int64_t below(int64_t n) { return n <= 0 ? 0 : int64_t(next() % uint64_t(n)); }
    // true with the given percentage
    bool percent(int p) { return below(100) < p; }

private:
    uint64_t state_;
};

constexpr int kDaysOfHistory = 730;

// Product codes of the chain's catalogue, shared by every store.
int productCode(int index) { return 10 + 3 * index; }

// Opens a freshly created table exclusively in work area 1.
dbfcdx::WorkArea& openForWriting(dbfcdx::Engine& engine, const std::string& table) {
    engine.closeAll();
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Exclusive;
    options.alias = "SAMPLE";
    if (!engine.open(table, options)) throw std::runtime_error("cannot open " + table);
    return engine.current();
}

void writeRegistry(dbfcdx::Engine& engine, const std::string& central, const std::vector<std::string>& storeDirs) {
    const std::string table = central + std::string(zova::kRegistryTable);
    engine.create(table, zova::registryFields());
    dbfcdx::WorkArea& wa = openForWriting(engine, table);
    for (size_t i = 0; i < storeDirs.size(); ++i) {
        wa.appendBlank();
        wa.put(zova::kStoreNumberField, Value::number(double(i + 1)));
        wa.put(zova::kStoreDirectoryField, Value::chars(storeDirs[i]));
    }
    engine.closeAll();
}

void writeProducts(dbfcdx::Engine& engine, const std::string& dir, const Options& o, Random& rnd) {
    const std::string table = dir + std::string(zova::kProductTable);
    engine.create(table, zova::productStructure());
    dbfcdx::WorkArea& wa = openForWriting(engine, table);
    char name[31];
    for (int i = 0; i < o.products; ++i) {
        const int code = productCode(i);
        std::snprintf(name, sizeof name, "PRODUTO %06d", code);
        wa.appendBlank();
        wa.put(1, Value::number(code));
        wa.put(2, Value::chars(name));
        wa.put(3, Value::number(double(rnd.below(500000)) / 1000.0));
        wa.put(4, Value::ofDate(Date{o.refDate.jd - int32_t(kDaysOfHistory + rnd.below(3 * 365))}));
    }
    engine.closeAll();
}

// Movements in date order over the history window. Most are ordinary sales
// and entries; some adjustments ("B"), transfers ("6"), excluded kinds ("C"),
// movements without order or document number, and codes the store does not
// sell, so every branch of the aggregation gets work.
void writeMovements(dbfcdx::Engine& engine, const std::string& table, int64_t count, const Options& o,
                    Random& rnd) {
    engine.create(table, zova::movementStructure());
    dbfcdx::WorkArea& wa = openForWriting(engine, table);
    const Value exit = Value::chars("S"), entry = Value::chars("E");
    const Value ordinary = Value::chars("1"), adjustment = Value::chars("B"), transfer = Value::chars("6"),
                excluded = Value::chars("C");
    Value quantity = Value::number(0), code = Value::number(0), when = Value::ofDate(Date{});
    Value counterpart = Value::number(0), order = Value::number(0), document = Value::number(0);
    for (int64_t i = 0; i < count; ++i) {
        const int product = int(rnd.below(o.products + o.products / 50 + 1));
        code.num = productCode(product);
        const bool isExit = rnd.percent(70);
        const int64_t kindRoll = rnd.below(100);
        const Value& kind = kindRoll < 4 ? adjustment : kindRoll < 8 ? transfer : kindRoll < 11 ? excluded : ordinary;
        quantity.num = rnd.percent(80) ? double(1 + rnd.below(isExit ? 12 : 120))
                                       : double(1 + rnd.below(20000)) / 1000.0;
        const int64_t dayOffset = count > 1 ? int64_t(kDaysOfHistory) * (count - 1 - i) / (count - 1) : 0;
        when.date = Date{o.refDate.jd - int32_t(dayOffset)};
        counterpart.num = double(rnd.percent(10) ? 2 + rnd.below(6) : 8 + rnd.below(5000));
        order.num = rnd.percent(95) ? double(1 + rnd.below(9999999)) : 0;
        document.num = rnd.percent(97) ? double(1 + rnd.below(9999999)) : 0;
        wa.appendBlank();
        wa.put(1, code);
        wa.put(2, isExit ? exit : entry);
        wa.put(3, quantity);
        wa.put(4, when);
        wa.put(5, kind);
        wa.put(6, counterpart);
        wa.put(7, order);
        wa.put(8, document);
    }
    engine.closeAll();
}

Date parseDate(std::string_view text) {
    int y = 0, m = 0, d = 0;
    if (std::sscanf(std::string(text).c_str(), "%d-%d-%d", &y, &m, &d) != 3) return Date{};
    return dbfcdx::makeDate(y, m, d);
}

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "%s\nusage: make_sample_chain --out DIR [--stores N] [--products N] [--movements N]\n"
                 "                         [--seed S] [--ref-date YYYY-MM-DD] [--second-table STORE]\n",
                 why);
    std::exit(2);
}

Options parseOptions(int argc, char** argv) {
    Options o;
    const platform::LocalTime now = platform::localNow();
    o.refDate = dbfcdx::makeDate(now.year, now.month, now.day);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") usage("Writes a sample chain (see the comment at the top of make_sample_chain.cpp).");
        if (i + 1 >= argc) usage("missing value");
        const char* value = argv[++i];
        if (arg == "--out") o.out = value;
        else if (arg == "--stores") o.stores = std::atoi(value);
        else if (arg == "--products") o.products = std::atoi(value);
        else if (arg == "--movements") o.movements = std::atoll(value);
        else if (arg == "--seed") o.seed = std::strtoull(value, nullptr, 10);
        else if (arg == "--ref-date") o.refDate = parseDate(value);
        else if (arg == "--second-table") o.secondTableStore = std::atoi(value);
        else usage("unknown option");
    }
    if (o.out.empty()) usage("--out is required");
    if (o.stores < 1 || o.stores > 9999) usage("--stores must be 1..9999");
    if (o.products < 1 || productCode(o.products + o.products / 50) > 999999) usage("--products out of range");
    if (o.movements < 0) usage("--movements must not be negative");
    if (o.refDate.empty()) usage("bad --ref-date");
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    namespace fs = std::filesystem;
    try {
        const fs::path root(o.out);
        fs::create_directories(root / "central");
        {
            std::ofstream ini(root / "quib_getenv.ini", std::ios::binary);
            ini << "[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL=central\\\r\n";
        }
        // Directory texts as the registry stores them, relative to OUT.
        std::vector<std::string> storeDirs = {"central\\"};
        for (int s = 2; s <= o.stores; ++s) {
            char name[16];
            std::snprintf(name, sizeof name, "loja%02d", s);
            storeDirs.push_back(std::string("lojas\\") + name + "\\");
            fs::create_directories(root / "lojas" / name);
        }
        // Table names handed to the engine: OUT + "/" + directory text.
        auto at = [&](const std::string& dirText) { return (root / "").string() + dirText; };

        dbfcdx::Engine engine;
        engine.create(at("central\\") + std::string(zova::kBalanceTable), zova::balanceStructure());
        writeRegistry(engine, at("central\\"), storeDirs);
        for (int s = 1; s <= o.stores; ++s) {
            Random rnd(o.seed * 1000003ull + uint64_t(s));
            const std::string dir = at(storeDirs[s - 1]);
            writeProducts(engine, dir, o, rnd);
            writeMovements(engine, dir + std::string(zova::kMovementTable), o.movements, o, rnd);
            if (s == o.secondTableStore) writeMovements(engine, dir + std::string(zova::kSecondTable), o.movements / 4 + 1, o, rnd);
            std::printf("store %d: %s (%d products, %lld movements)\n", s, storeDirs[s - 1].c_str(), o.products,
                        static_cast<long long>(o.movements));
        }
    } catch (const dbfcdx::RuntimeError& e) {
        std::fprintf(stderr, "make_sample_chain: %s\n", e.message().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_sample_chain: %s\n", e.what());
        return 1;
    }
    return 0;
}
