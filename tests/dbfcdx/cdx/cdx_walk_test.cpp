// Walks and seeks in an index file opened exclusively (the leaf's entries
// decoded once, a step takes the next of them, mostly without a lock as the
// engine's walks take it) end where the same walks and
// seeks end in a shared opener of the same bytes (the page read entry by
// entry at each step): the same positions, the same hints of record numbers
// ahead, the same errors, on sound files, after changes, and on damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>

#include "cdx_support.h"

using namespace dbfcdx;
using namespace cdxtest;

namespace {

constexpr int kKeyLength = 15;

// 15-character keys like str(pcod,6)+mfges+dtos(mData), a few per product,
// some products missing: the movement job's work table.
std::string movementIndex(const ScratchDir& dir, std::mt19937& rng) {
    const std::string path = dir.file("built.cdx");
    auto f = createIndex(path);
    KeyList keys(kKeyLength);
    uint32_t recno = 0;
    for (int product = 1; product <= 2500; ++product) {
        if (product % 7 == 0) continue;
        for (int k = int(rng() % 10); k > 0; --k)
            keys.add(numberKey(product, 6, std::string(1, "ES"[rng() % 2]) + "202403" + char('0' + rng() % 3) +
                                               char('0' + rng() % 10),
                               kKeyLength),
                     ++recno);
    }
    f->lockWrite();
    f->buildTag("MOV", "str(pcod,6)+mfges+dtos(mData)", "", KeyType::Character, kKeyLength, false, keys);
    f->unlock();
    f.reset();
    return readBytes(path);
}

// What a navigation left: its answer and position, the record numbers it
// hints at ahead, or the error it raised.
struct Outcome {
    bool ok = false;
    CdxPosition pos;
    std::vector<uint32_t> ahead;
    std::optional<int> error;
};

void expectSame(const Outcome& excl, const Outcome& shared, const std::string& what) {
    ASSERT_EQ(excl.error, shared.error) << what;
    if (excl.error) return;
    ASSERT_EQ(excl.ok, shared.ok) << what;
    const CdxPosition &a = excl.pos, &b = shared.pos;
    ASSERT_EQ(a.valid, b.valid) << what;
    if (!a.valid) return;
    EXPECT_EQ(a.key, b.key) << what;
    EXPECT_EQ(a.recno, b.recno) << what;
    EXPECT_EQ(a.leaf, b.leaf) << what;
    EXPECT_EQ(a.index, b.index) << what;
    EXPECT_EQ(a.keyPos, b.keyPos) << what;
    EXPECT_EQ(a.seenKey, b.seenKey) << what;
    EXPECT_EQ(a.seenRecno, b.seenRecno) << what;
    EXPECT_EQ(a.shared, b.shared) << what;
    EXPECT_EQ(excl.ahead, shared.ahead) << what;
}

// The same file under two openers; every operation runs in both.
class TwinFiles {
public:
    TwinFiles(const ScratchDir& dir, const std::string& bytes) {
        writeBytes(dir.file("excl.cdx"), bytes);
        writeBytes(dir.file("shared.cdx"), bytes);
        excl_ = openIndex(dir.file("excl.cdx"), platform::Share::Exclusive);
        shared_ = openIndex(dir.file("shared.cdx"), platform::Share::Shared);
    }
    bool opened() const { return excl_ && shared_; }

    // op(file, position) in both, each under a read lock as the engine takes it.
    // Returns the exclusive opener's outcome.
    Outcome navigate(const std::function<bool(CdxFile&, CdxPosition&)>& op, const std::string& what) {
        Outcome a = run(*excl_, excl_pos_, op), b = run(*shared_, shared_pos_, op);
        expectSame(a, b, what);
        return a;
    }
    // One step on in both: the shared opener with next() under a read lock,
    // the exclusive one mostly as a walk of the engine takes it, in the
    // decoded leaf without a lock (next() when that step cannot be taken),
    // else with next() as well.
    Outcome step(const std::string& what) {
        const auto next = [](CdxFile& f, CdxPosition& p) { return p.valid && f.next(0, p); };
        Outcome a;
        uint32_t hinted = 0;
        bool inLeaf = false;
        if (steps_++ % 4 != 0) {
            try {
                inLeaf = excl_pos_.valid && excl_->stepInLeaf(0, excl_pos_, 2, hinted);
            } catch (const RuntimeError& e) {
                ADD_FAILURE() << what << ": the step in the leaf raised " << e.code;
            }
        }
        if (inLeaf) {
            a.ok = true;
            for (int ahead = -1; ahead <= 3; ++ahead) a.ahead.push_back(excl_->recnoAhead(excl_pos_, ahead));
            a.pos = excl_pos_;
            EXPECT_EQ(hinted, a.ahead[3]) << what;
            ++stepsInLeaf_;
        } else {
            a = run(*excl_, excl_pos_, next);
        }
        const Outcome b = run(*shared_, shared_pos_, next);
        expectSame(a, b, what);
        return a;
    }
    int stepsInLeaf() const { return stepsInLeaf_; }

    void change(const std::function<void(CdxFile&)>& op) {
        for (CdxFile* f : {excl_.get(), shared_.get()}) {
            try {
                IndexLock lock(*f, true);
                op(*f);
                lock.release();
            } catch (const RuntimeError&) {
                // damaged files: the navigations after it compare what is left
            }
        }
    }

private:
    static Outcome run(CdxFile& f, CdxPosition& pos, const std::function<bool(CdxFile&, CdxPosition&)>& op) {
        Outcome o;
        try {
            IndexLock lock(f, false);
            o.ok = op(f, pos);
            for (int ahead = -1; ahead <= 3; ++ahead) o.ahead.push_back(f.recnoAhead(pos, ahead));
            lock.release();
        } catch (const RuntimeError& e) {
            o.error = e.code;
        }
        o.pos = pos;
        return o;
    }

    std::unique_ptr<CdxFile> excl_, shared_;
    CdxPosition excl_pos_, shared_pos_;
    int steps_ = 0, stepsInLeaf_ = 0;
};

std::string productKey(int product) { return numberKey(product, 6, "", 6); }

// The movement job's use: ascending seeks, each followed by a walk while the
// product lasts; then random seeks and short walks.
void jobLikeNavigation(TwinFiles& twins, std::mt19937& rng, int products) {
    for (int product = 1; product <= products; product += 1 + int(rng() % 3)) {
        const std::string key = productKey(product);
        twins.navigate([&](CdxFile& f, CdxPosition& p) { return f.seek(0, key, p); }, "seek " + key);
        for (int steps = 0; steps < 12; ++steps) twins.step("step after " + key);
    }
    for (int i = 0; i < 300; ++i) {
        const std::string key = productKey(int(rng() % (products + 2)));
        twins.navigate([&](CdxFile& f, CdxPosition& p) { return f.seek(0, key, p); }, "random seek " + key);
        for (int steps = int(rng() % 5); steps > 0; --steps) twins.step("random step");
    }
}

}  // namespace

TEST(CdxWalk, ExclusiveWalksAndSeeksEndWhereSharedOnesDo) {
    ScratchDir dir;
    std::mt19937 rng(5);
    const std::string bytes = movementIndex(dir, rng);
    TwinFiles twins(dir, bytes);
    ASSERT_TRUE(twins.opened());
    // The whole tag, through every leaf end.
    twins.navigate([](CdxFile& f, CdxPosition& p) { return f.goFirst(0, p); }, "first");
    for (int i = 0; i < 15000; ++i) twins.step("walk " + std::to_string(i));
    EXPECT_GT(twins.stepsInLeaf(), 5000);  // of the tag's 9,000-odd entries: most steps stay in a decoded leaf
    for (int round = 0; round < 3; ++round) {
        jobLikeNavigation(twins, rng, 2500);
        // Keys added and removed under the positions: the decoded leaves go
        // with the pages they were decoded from.
        std::vector<std::pair<std::string, uint32_t>> added;
        for (int i = 0; i < 200; ++i) added.emplace_back(numberKey(1 + int(rng() % 2500), 6, "E20240315", kKeyLength),
                                                         900000u + uint32_t(i));
        twins.change([&](CdxFile& f) {
            for (const auto& [key, recno] : added) f.insertKey(0, key, recno);
            for (size_t i = 0; i < added.size(); i += 2) f.removeKey(0, added[i].first, added[i].second);
        });
    }
}

// Leaves of every key length decode alike (the usual 8 to 16 bytes by words,
// others byte by byte): keys with trailing blanks, shared beginnings and
// repeats, walked whole and sought.
TEST(CdxWalk, KeysOfEveryLengthWalkAlike) {
    std::mt19937 rng(23);
    for (int keyLength : {1, 4, 7, 8, 9, 12, 15, 16, 17, 24}) {
        ScratchDir dir;
        const std::string path = dir.file("keys.cdx");
        auto f = createIndex(path);
        KeyList keys(keyLength);
        std::vector<std::string> texts;
        for (uint32_t recno = 1; recno <= 3000; ++recno) {
            std::string key(size_t(keyLength), ' ');
            const size_t used = rng() % (size_t(keyLength) + 1);  // the rest: trailing blanks
            for (size_t i = 0; i < used; ++i) key[i] = "AB C\xe9"[rng() % 5];
            if (!texts.empty() && rng() % 4 == 0) key = texts[rng() % texts.size()];  // a repeat
            texts.push_back(key);
            keys.add(key, recno);
        }
        f->lockWrite();
        f->buildTag("K", "k", "", KeyType::Character, keyLength, false, keys);
        f->unlock();
        f.reset();
        // The tag's order: keys as unsigned bytes, then record numbers.
        std::vector<std::pair<std::string, uint32_t>> sorted;
        for (size_t i = 0; i < texts.size(); ++i) sorted.emplace_back(texts[i], uint32_t(i + 1));
        std::sort(sorted.begin(), sorted.end());
        TwinFiles twins(dir, readBytes(path));
        ASSERT_TRUE(twins.opened());
        const std::string what = "key length " + std::to_string(keyLength);
        twins.navigate([](CdxFile& f, CdxPosition& p) { return f.goFirst(0, p); }, what + ", first");
        for (int i = 0; i < 3001; ++i) twins.step(what + ", walk");
        for (int i = 0; i < 200; ++i) {
            const std::string& key = texts[rng() % texts.size()];
            std::string part = key.substr(0, 1 + rng() % key.size());
            if (rng() % 3 == 0) part.back() = char(part.back() + 1 - int(rng() % 3));  // between keys
            const Outcome o =
                twins.navigate([&](CdxFile& f, CdxPosition& p) { return f.seek(0, part, p); }, what + ", seek");
            // The first entry whose key begins at or above the target.
            const auto at = std::find_if(sorted.begin(), sorted.end(),
                                         [&](const auto& e) { return e.first.compare(0, part.size(), part) >= 0; });
            ASSERT_EQ(o.ok, at != sorted.end()) << what << " [" << part << "]";
            if (o.ok) {
                EXPECT_EQ(o.pos.key, at->first) << what << " [" << part << "]";
                EXPECT_EQ(o.pos.recno, at->second) << what << " [" << part << "]";
            }
            for (int steps = int(rng() % 6); steps > 0; --steps) twins.step(what + ", step");
        }
        if (::testing::Test::HasFailure()) break;
    }
}

// Damaged leaves (entries out of order, equal, undecodable) take the page by
// page path in both openers: the same answers or the same error.
TEST(CdxWalk, DamagedLeavesAnswerAlikeInBothOpeners) {
    ScratchDir dir;
    std::mt19937 rng(17);
    const std::string good = movementIndex(dir, rng);
    for (int round = 0; round < 60; ++round) {
        std::string bytes = good;
        for (int h = 1 + int(rng() % 6); h > 0; --h) {
            // Tree pages after the file header and the tag header: mostly the
            // leaves' packed entries and the key bytes at their ends.
            const size_t page = 2048 + (rng() % ((bytes.size() - 2048) / 512)) * 512;
            const size_t at = page + (rng() % 2 ? 24 + rng() % 64 : 512 - 1 - rng() % 96);
            bytes[at] = char(rng());
        }
        ScratchDir roundDir;
        std::unique_ptr<TwinFiles> twins;
        try {
            twins = std::make_unique<TwinFiles>(roundDir, bytes);
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.code, 1012);
            continue;
        }
        twins->navigate([](CdxFile& f, CdxPosition& p) { return f.goFirst(0, p); }, "first");
        std::vector<std::string> seen;
        for (int i = 0; i < 400; ++i) {
            const Outcome o = twins->step("walk");
            if (o.pos.valid) seen.push_back(o.pos.key);
        }
        // Seeks for what the walk met, whole and in part: they land in the
        // leaves it decoded, damaged ones among them.
        for (const std::string& key : seen) {
            for (size_t length : {size_t(6), size_t(7), size_t(11), key.size()})
                twins->navigate([&](CdxFile& f, CdxPosition& p) { return f.seek(0, key.substr(0, length), p); },
                                "seek [" + key.substr(0, length) + "]");
        }
        jobLikeNavigation(*twins, rng, 400);
        if (::testing::Test::HasFailure()) break;
    }
}
