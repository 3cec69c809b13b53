// Table engine figures on a 1-million-row table: exclusive appends, sequential
// reads, field decoding, random goTo, shared appends with record locks, and
// key upkeep through an index. Prints one line per figure.
//
//   build/bench/engine_bench [rows] [directory]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "dbfcdx/engine.h"

using namespace dbfcdx;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

// Rate and cost come from the same pair: 20000 operations in 0.5 s print as 40000 per second and
// 25000 ns each.
void report(const char* what, int64_t n, double secs) {
    std::printf("%-44s %10lld in %8.3f s  %12.0f /s  %8.1f ns each\n", what, static_cast<long long>(n), secs,
                double(n) / secs, secs * 1e9 / double(n));
}

FieldDesc fd(const char* name, char type, int length, int decimals = 0) {
    FieldDesc f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.decimals = decimals;
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    const std::filesystem::path dir =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "zova_engine_bench";
    std::filesystem::create_directories(dir);
    const std::string table = (dir / "bench").string();
    Engine engine;
    // The order of this list fixes the field numbers used by every put and get below, from 1 for
    // pcod to 6 for descr. A field added in the middle shifts the later ones.
    engine.create(table, {fd("pcod", 'N', 6), fd("floja", 'I', 4), fd("peatual", 'N', 12, 3), fd("pdatacad", 'D', 8),
                          fd("fdataref", '@', 8), fd("descr", 'C', 40)});
    OpenOptions excl;
    excl.mode = OpenMode::Exclusive;

    // Exclusive appends, every field written.
    {
        engine.open(table, excl);
        WorkArea& a = engine.current();
        // Built before the clock starts, so constructing the text is not counted for each record.
        const Value name = Value::chars("product description");
        const auto t = Clock::now();
        for (int64_t i = 1; i <= rows; ++i) {
            a.appendBlank();
            // The remainder stays within 0 to 999998 and so fits the six digits of pcod: record
            // 999999 gets 0, record 1000000 gets 1.
            a.put(1, Value::number(double(i % 999999)));
            a.put(2, Value::number(double(i % 50)));
            // A multiple of one eighth has at most three decimals and is exact in binary: record
            // 1000000 gets 125000.000, 10 of the 12 places.
            a.put(3, Value::number(double(i) * 0.125));
            a.put(4, Value::ofDate(Date{2460000 + int32_t(i % 1000)}));
            a.put(5, Value::ofTimestamp(Timestamp{2460375, int32_t(i % 86400000)}));
            a.put(6, name);
        }
        // Closing belongs to the timed span, so what the table still has to write at that point is
        // part of the append figure.
        a.close();
        report("append (exclusive, 6 fields written)", rows, seconds(t));
    }

    engine.open(table);  // shared from here on
    WorkArea& a = engine.current();
    {
        const auto t = Clock::now();
        int64_t n = 0;
        for (a.goTop(); !a.eof(); a.skip()) ++n;
        report("sequential skip (shared)", n, seconds(t));
    }
    {
        const auto t = Clock::now();
        double sum = 0;
        int64_t n = 0;
        for (a.goTop(); !a.eof(); a.skip(), ++n) sum += a.getNumber(1) + a.getNumber(2) + a.getNumber(3);
        report("sequential skip + 3 number fields", n, seconds(t));
        // Printing the sum makes the field reads count as used, so the loop cannot be reduced to
        // bare skips.
        std::printf("  (checksum %.3f)\n", sum);
    }
    {
        Value v;
        const auto t = Clock::now();
        int64_t n = 0;
        for (a.goTop(); !a.eof(); a.skip(), ++n) {
            a.get(4, v);
            a.get(5, v);
            a.get(6, v);
        }
        report("sequential skip + get D, @, C(40)", n, seconds(t));
    }
    {
        std::mt19937_64 rng(1);
        const int64_t n = 200000;
        double sum = 0;
        const auto t = Clock::now();
        for (int64_t i = 0; i < n; ++i) {
            // The remainder gives 0 to rows - 1, and record numbers start at 1. Rows must
            // therefore be above zero.
            a.goTo(1 + int64_t(rng() % uint64_t(rows)));
            sum += a.getNumber(1);
        }
        report("random goTo + number field (shared)", n, seconds(t));
    }
    {
        // These rows stay in the table, so the index phase works on rows + 20000 records.
        const int64_t n = 20000;
        const auto t = Clock::now();
        for (int64_t i = 0; i < n; ++i) {
            a.appendBlank();
            a.put(1, Value::number(double(i)));
        }
        a.commit();
        report("append (shared: append lock, record lock)", n, seconds(t));
    }
    {
        const int64_t n = 20000;
        const auto t = Clock::now();
        for (int64_t i = 1; i <= n; ++i) {
            // Steps of 37 spread the writes: with 1000000 rows, i = 1 gives record 38 and i =
            // 20000 gives record 740001, so no record comes up twice.
            a.goTo(i * 37 % rows + 1);
            a.lockRecord();
            a.put(3, Value::number(double(i)));
        }
        a.unlock();
        report("lock + write back a record (shared)", n, seconds(t));
    }
    engine.closeAll();

    // Index: build a tag on every record, then key changes and appends through it.
    {
        engine.open(table, excl);
        WorkArea& b = engine.current();
        auto t = Clock::now();
        // The walk and the seeks below rely on this tag being the controlling order; no other call
        // selects one.
        b.createTag(table, "bench", "Str(pcod,6)+str(fLoja,4)");
        report("create tag (10-byte key, all records)", b.recCount(), seconds(t));
        t = Clock::now();
        int64_t n = 0;
        // Stops at 200000 records, and a smaller table ends earlier; n holds the true count for
        // the report.
        for (b.goTop(); !b.eof() && n < 200000; b.skip()) ++n;
        report("skip in index order", n, seconds(t));
        std::mt19937_64 rng(2);
        t = Clock::now();
        const int64_t seeks = 100000;
        int64_t hits = 0;
        char key[8];
        for (int64_t i = 0; i < seeks; ++i) {
            // Padded on the left to six places to match the start of the tag key, Str(pcod,6): 42
            // is sought as four spaces and "42".
            std::snprintf(key, sizeof key, "%6d", int(rng() % 999999));
            hits += b.seek(std::string_view(key, 6));
        }
        report("seek partial key", seeks, seconds(t));
        t = Clock::now();
        const int64_t changes = 50000;
        for (int64_t i = 1; i <= changes; ++i) {
            // Records are addressed by number, so moving an entry within the tag does not affect
            // which record comes next. With 1020000 records, i = 1 gives record 7920 and i = 129
            // wraps round to record 1552.
            b.goTo(i * 7919 % b.recCount() + 1);
            // pcod leads the key expression, so a new value here changes the record's place in the
            // tag.
            b.put(1, Value::number(double(rng() % 999999)));
        }
        b.commit();
        report("key change (remove + insert)", changes, seconds(t));
        t = Clock::now();
        for (int64_t i = 0; i < changes; ++i) {
            b.appendBlank();
            b.put(1, Value::number(double(rng() % 999999)));
        }
        b.close();
        report("append with key upkeep (exclusive)", changes, seconds(t));
        std::printf("  (%lld seeks found)\n", static_cast<long long>(hits));
    }
    std::filesystem::remove_all(dir);
    return 0;
}
