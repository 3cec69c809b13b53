// Index file figures: building a tag (sort and write), seeks served from
// cached pages, seeks each followed by a few steps, a walk through the whole
// tag, single inserts at random places, appends of ascending keys and
// inserts of ascending runs interleaved with the entries already there.
// Usage: cdx_bench [directory for the scratch file] [number of keys]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "dbfcdx/cdx/cdx_file.h"

using namespace dbfcdx;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// 15-character keys shaped like str(pcod,6)+mfges+dtos(mData).
void makeKey(std::mt19937& rng, char* out) {
    std::snprintf(out, 16, "%6u%c%04u%02u%02u", unsigned(rng() % 200000), "EVAT"[rng() % 4], 2000 + unsigned(rng() % 25),
                  1 + unsigned(rng() % 12), 1 + unsigned(rng() % 28));
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : ".";
    const size_t count = argc > 2 ? size_t(std::strtoull(argv[2], nullptr, 10)) : 4000000;
    const std::string path = dir + "/cdx_bench.cdx";
    auto created = CdxFile::create(path, platform::Share::Exclusive);
    if (!created.ok()) {
        std::printf("cannot create %s (os error %d)\n", path.c_str(), created.osCode());
        return 1;
    }
    std::unique_ptr<CdxFile> f = std::move(*created);
    std::mt19937 rng(1);
    KeyList keys(15);
    keys.reserve(count);
    char key[16];
    for (size_t i = 0; i < count; ++i) {
        makeKey(rng, key);
        keys.add(std::string_view(key, 15), uint32_t(i + 1));
    }
    // The same keys in tag order: a build from keys that arrive sorted.
    KeyList sorted(15);
    {
        std::vector<std::pair<std::string, uint32_t>> all;
        all.reserve(count);
        for (size_t i = 0; i < count; ++i) all.emplace_back(std::string(keys.key(i)), keys.recno(i));
        std::sort(all.begin(), all.end());
        sorted.reserve(count);
        for (const auto& [k, r] : all) sorted.add(k, r);
    }

    // Builds (each replaces the tag); the best of three.
    int tag = -1;
    for (const KeyList* list : {&sorted, &keys}) {
        double best = 1e9;
        for (int round = 0; round < 3; ++round) {
            const auto t0 = Clock::now();
            f->lockWrite();
            tag = f->buildTag("BENCH", "str(pcod,6)+mfges+dtos(mData)", "", KeyType::Character, 15, false, *list);
            f->unlock();
            best = std::min(best, secondsSince(t0));
        }
        std::printf("build of %zu keys (15 bytes, %s): %.4f s\n", count, list == &keys ? "random order" : "sorted", best);
    }

    // Seeks on random 6-byte prefixes; the first pass loads the pages, the second is served from the cache.
    const int seeks = 200000;
    std::vector<std::string> targets(static_cast<size_t>(seeks));
    {
        std::mt19937 srng(7);
        for (std::string& t : targets) {
            makeKey(srng, key);
            t.assign(key, 6);
        }
    }
    CdxPosition pos;
    size_t found = 0;
    f->lockRead();
    for (int pass = 0; pass < 2; ++pass) {
        const auto t0 = Clock::now();
        for (const std::string& t : targets) found += f->seek(tag, t, pos);
        std::printf("seek (%s): %.3f us each\n", pass == 0 ? "pages loaded on the way" : "cached pages",
                    secondsSince(t0) * 1e6 / seeks);
    }
    // The same targets in ascending order (as a job seeking keys it reads
    // in key order): runs of seeks land in the same leaf.
    {
        std::vector<std::string> ascending = targets;
        std::sort(ascending.begin(), ascending.end());
        const auto t0 = Clock::now();
        for (const std::string& t : ascending) found += f->seek(tag, t, pos);
        std::printf("seek (cached pages, ascending targets): %.3f us each\n", secondsSince(t0) * 1e6 / seeks);
    }
    // A seek and the entries of that prefix after it (as a walk of one product's movements).
    {
        const auto t0 = Clock::now();
        size_t stepped = 0;
        for (const std::string& t : targets) {
            for (bool ok = f->seek(tag, t, pos); ok && pos.key.compare(0, 6, t) == 0; ok = f->next(tag, pos))
                ++stepped;
        }
        std::printf("seek + steps over its prefix: %.3f us each (%zu entries)\n", secondsSince(t0) * 1e6 / seeks,
                    stepped);
    }
    auto t0 = Clock::now();
    size_t walked = 0;
    for (bool ok = f->goFirst(tag, pos); ok; ok = f->next(tag, pos)) ++walked;
    const double walk = secondsSince(t0);
    std::printf("walk of %zu entries: %.4f s (%.4f us each)\n", walked, walk, walk * 1e6 / double(walked));
    f->unlock();

    const int inserts = 100000;
    t0 = Clock::now();
    f->lockWrite();
    for (int i = 0; i < inserts; ++i) {
        makeKey(rng, key);
        f->insertKey(tag, std::string_view(key, 15), uint32_t(count + size_t(i) + 1));
    }
    f->unlock();
    std::printf("insert: %.3f us each (one write session of %d)\n", secondsSince(t0) * 1e6 / inserts, inserts);
    // Appends: keys above every key, ascending (rows added in key order).
    t0 = Clock::now();
    f->lockWrite();
    for (int i = 0; i < inserts; ++i) {
        std::snprintf(key, 16, "%6uE%08u", unsigned(200000 + i / 8), unsigned(i));
        f->insertKey(tag, std::string_view(key, 15), uint32_t(count + size_t(inserts + i) + 1));
    }
    f->unlock();
    std::printf("append (ascending keys above the rest): %.3f us each (one write session of %d)\n",
                secondsSince(t0) * 1e6 / inserts, inserts);
    // Rows appended store after store, indexed on product + store: each
    // store's keys go in ascending product order, each right after the
    // previous store's key of that product (between entries of a leaf).
    {
        const int products = 20000, stores = 6;
        uint32_t recno = uint32_t(count + 2 * size_t(inserts));
        f->lockWrite();
        for (int p = 0; p < products; ++p) {
            std::snprintf(key, 16, "%6uS%04u    ", unsigned(300000 + p), 0u);
            f->insertKey(tag, std::string_view(key, 15), ++recno);
        }
        f->unlock();
        t0 = Clock::now();
        f->lockWrite();
        for (int st = 1; st < stores; ++st)
            for (int p = 0; p < products; ++p) {
                std::snprintf(key, 16, "%6uS%04u    ", unsigned(300000 + p), unsigned(st));
                f->insertKey(tag, std::string_view(key, 15), ++recno);
            }
        f->unlock();
        std::printf("insert store after store (between entries of a leaf): %.3f us each (one write session of %d)\n",
                    secondsSince(t0) * 1e6 / (products * (stores - 1)), products * (stores - 1));
    }
    std::printf("(found %zu)\n", found);
    f.reset();
    std::remove(path.c_str());
    return 0;
}
