// Changes written in place (an entry added to a leaf as last written here,
// one parent entry replaced) and seeks answered from decoded leaves must
// give what the general path gives: the same file bytes as a full rewrite
// of the leaf, the same entries found.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "cdx_support.h"

using namespace dbfcdx;
using namespace cdxtest;

namespace {

using Entry = std::pair<std::string, uint32_t>;
using Model = std::set<Entry>;

struct InPlaceCase {
    const char* name;
    KeyType type;
    int keyLength;
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

// Keys ascending in runs (as rows appended in key order), with a shared
// prefix, varying trailing pad, and the odd key below the rest.
std::string keyFor(const InPlaceCase& c, int i, std::mt19937& rng) {
    const int v = (rng() % 16 == 0) ? int(rng() % 2000) : 2000 + i / 3;
    if (c.type == KeyType::Numeric) {
        std::string k;
        encodeKey(Value::number(double(v) / 4), KeyType::Numeric, 8, k);
        return k;
    }
    return numberKey(v, 6, std::string(size_t(i % 4), char('a' + i % 3)), c.keyLength);
}

// The first entry >= (key on its length) of the model.
const Entry* modelSeek(const Model& model, const std::string& key) {
    for (auto it = model.lower_bound(Entry(key, 0)); it != model.end(); ++it)
        if (it->first.compare(0, key.size(), key) >= 0) return &*it;
    return nullptr;
}

void expectSeek(CdxFile& f, const Model& model, const std::string& key) {
    CdxPosition pos;
    const Entry* want = modelSeek(model, key);
    ASSERT_EQ(f.seek(0, key, pos), want != nullptr) << key;
    if (want) {
        EXPECT_EQ(pos.key, want->first);
        EXPECT_EQ(pos.recno, want->second);
    }
}

}  // namespace

class CdxInPlace : public ::testing::TestWithParam<InPlaceCase> {};

// One file kept open (its leaves known as written here) against one
// reopened before every change (its pages come from disk, their form found
// by the decode; cdx_leaf_form_test checks that against full rewrites).
// Record numbers cross 16 and 24 bits, so
// appends that no longer fit a leaf's widths fall back; removes and inserts
// below the last entry are mixed in. Seeks (each twice: the second is
// answered from the decoded leaf) follow every change.
TEST_P(CdxInPlace, SameBytesAsAFullRewriteAndSeeksMatchModel) {
    const InPlaceCase c = GetParam();
    ScratchDir dir;
    const std::string fast = dir.file("fast.cdx"), slow = dir.file("slow.cdx");
    auto f = createIndex(fast);
    auto s = createIndex(slow);
    for (CdxFile* x : {f.get(), s.get()}) x->buildTag("T", "k", "", c.type, c.keyLength, false, KeyList(c.keyLength));
    std::mt19937 rng(99);
    Model model;
    uint32_t recno = 0;
    for (int i = 0; i < 3000; ++i) {
        recno += i < 1000 ? 1 : i < 2000 ? 97 : 40000;  // past 16 bits, then past 24
        const int what = int(rng() % 20);
        s.reset();
        s = openIndex(slow);
        s->tag(0).keyType = c.type;  // not in the file
        if (what == 0 && !model.empty()) {
            const Entry e = *std::next(model.begin(), std::ptrdiff_t(rng() % model.size()));
            EXPECT_TRUE(f->removeKey(0, e.first, e.second));
            EXPECT_TRUE(s->removeKey(0, e.first, e.second));
            model.erase(e);
        } else {
            const Entry e = what == 1 && !model.empty() ? *model.rbegin() : Entry(keyFor(c, i, rng), recno);
            f->insertKey(0, e.first, e.second);  // an entry already there: no change
            s->insertKey(0, e.first, e.second);
            model.insert(e);
        }
        f->lockRead();
        const std::string probe = keyFor(c, i, rng).substr(0, c.type == KeyType::Numeric ? 8 : 4);
        for (int twice = 0; twice < 2; ++twice) {
            expectSeek(*f, model, probe);
            if (!model.empty()) expectSeek(*f, model, model.rbegin()->first);
        }
        f->unlock();
        if (HasFailure()) return;
    }
    f->flush();
    s.reset();
    EXPECT_TRUE(readBytes(fast) == readBytes(slow));
    EXPECT_TRUE(f->checkTag(0, nullptr).empty());
    EXPECT_EQ(walk(*f, 0), std::vector<Entry>(model.begin(), model.end()));
}

INSTANTIATE_TEST_SUITE_P(Keys, CdxInPlace,
                         ::testing::Values(InPlaceCase{"Char15", KeyType::Character, 15},
                                           InPlaceCase{"Char60", KeyType::Character, 60},
                                           InPlaceCase{"Numeric", KeyType::Numeric, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows appended store after store, indexed on product + store: each store's
// keys go in ascending product order, each right after the previous store's
// key of the same product, so each lands a little further on in the same
// leaf as the one before (inserted between entries in place). Mixed in:
// keys equal to the previous store's (after it, by record number), entries
// already there, removes, keys below every entry of a leaf, and record
// numbers crossing 16 and 24 bits (past a leaf's widths: full rewrite). The
// file kept open must end byte-identical to the one reopened before every
// change, whose leaves come from disk each time.
TEST(CdxInPlaceBetween, InsertsBetweenEntriesGiveTheBytesOfAFullRewrite) {
    for (const int keyLength : {10, 15, 60}) {
        SCOPED_TRACE(keyLength);
        ScratchDir dir;
        const std::string fast = dir.file("fast.cdx"), slow = dir.file("slow.cdx");
        auto f = createIndex(fast);
        auto s = createIndex(slow);
        for (CdxFile* x : {f.get(), s.get()})
            x->buildTag("T", "k", "", KeyType::Character, keyLength, false, KeyList(keyLength));
        std::mt19937 rng(7);
        Model model;
        // Product codes right-aligned (as str(pcod,6)), some short so their
        // keys end in pad bytes; store codes grow.
        auto keyOf = [&](int product, int store) {
            std::string k = numberKey(product * 7 + 3, 6, "", 6);
            if (product % 5 != 4) k += numberKey(store + 1, 4, "", 4);
            k.resize(size_t(keyLength), ' ');
            return k;
        };
        const int products = 300, stores = 8;
        uint32_t recno = 0;
        for (int store = 0; store < stores; ++store) {
            for (int product = 0; product < products; ++product) {
                recno += store < 2 ? 1 : store < 5 ? 300 : 12000;  // past 16 bits, then past 24
                const int what = int(rng() % 24);
                Entry e(keyOf(product, store), recno);
                if (what == 0 && !model.empty()) {
                    e = *std::next(model.begin(), std::ptrdiff_t(rng() % model.size()));
                } else if (what == 1 && store > 0) {
                    e.first = keyOf(product, store - 1);  // a duplicate key
                } else if (what == 2 && !model.empty()) {
                    e = *std::next(model.begin(), std::ptrdiff_t(rng() % model.size()));  // already there
                }
                s.reset();
                s = openIndex(slow);
                s->tag(0).keyType = KeyType::Character;
                if (what == 0 && !model.empty()) {
                    EXPECT_TRUE(f->removeKey(0, e.first, e.second));
                    EXPECT_TRUE(s->removeKey(0, e.first, e.second));
                    model.erase(e);
                    continue;
                }
                f->insertKey(0, e.first, e.second);
                s->insertKey(0, e.first, e.second);
                model.insert(e);
            }
            f->lockRead();
            for (int twice = 0; twice < 2; ++twice)
                for (int product = 0; product < products; product += 23) expectSeek(*f, model, keyOf(product, store));
            f->unlock();
            f->flush();
            EXPECT_TRUE(readBytes(fast) == readBytes(slow)) << "after store " << store;
            if (HasFailure()) return;
        }
        s.reset();
        EXPECT_TRUE(f->checkTag(0, nullptr).empty());
        EXPECT_EQ(walk(*f, 0), std::vector<Entry>(model.begin(), model.end()));
    }
}

// A reader whose decoded leaves were taken before another opener's changes
// finds the changed entries after its next lock.
TEST(CdxInPlaceShare, DecodedLeavesOfAnotherOpenerAreNotReused) {
    ScratchDir dir;
    const std::string path = dir.file("s.cdx");
    auto a = createIndex(path, platform::Share::Shared);
    KeyList keys(4);
    for (int i = 1; i <= 300; ++i) keys.add(numberKey(i * 2, 4, "", 4), uint32_t(i));
    a->lockWrite();
    a->buildTag("T", "k", "", KeyType::Character, 4, false, keys);
    a->unlock();
    auto b = openIndex(path, platform::Share::Shared);
    Model model;
    for (int i = 1; i <= 300; ++i) model.insert(Entry(numberKey(i * 2, 4, "", 4), uint32_t(i)));
    for (int round = 0; round < 20; ++round) {
        b->lockRead();
        for (int twice = 0; twice < 2; ++twice)
            for (int k = 0; k < 600; k += 37) expectSeek(*b, model, numberKey(k + round, 4, "", 4));
        b->unlock();
        a->lockWrite();
        const Entry added(numberKey(round * 29 + 1, 4, "", 4), uint32_t(1000 + round));
        a->insertKey(0, added.first, added.second);
        model.insert(added);
        const Entry gone = *std::next(model.begin(), round * 7);
        EXPECT_TRUE(a->removeKey(0, gone.first, gone.second));
        model.erase(gone);
        a->unlock();
    }
}

// A seek for a whole key, then the insert of that key, as an appended row
// makes them (the insert in the next write session, before the next seek):
// the insert may take the way the seek's descent found. The same inserts
// without the seeks must leave the same bytes, while runs of one key with
// many record numbers put that very key in interior entries (where the
// seek's prefix match and the insert's match by record number part ways),
// and another opener changes the file between some seeks and their inserts
// (the pages are dropped: the way found before is not taken).
TEST(CdxSeekThenInsert, InsertsAfterTheirSeeksGiveTheBytesOfInsertsAlone) {
    for (const int keyLength : {10, 16, 24}) {
        SCOPED_TRACE(keyLength);
        ScratchDir dir;
        const std::string withSeeks = dir.file("seeks.cdx"), alone = dir.file("alone.cdx");
        auto f = createIndex(withSeeks, platform::Share::Shared);
        auto s = createIndex(alone);
        f->lockWrite();
        for (CdxFile* x : {f.get(), s.get()})
            x->buildTag("T", "k", "", KeyType::Character, keyLength, false, KeyList(keyLength));
        f->unlock();
        auto other = openIndex(withSeeks, platform::Share::Shared);
        other->tag(0).keyType = KeyType::Character;
        std::mt19937 rng(5);
        Model model;
        auto keyOf = [&](int product, int store) {
            std::string k = numberKey(product * 3 + 1, 6, "", 6) + numberKey(store + 1, 4, "", 4);
            k.resize(size_t(keyLength), ' ');
            return k;
        };
        const std::string crowded = keyOf(150, 0);  // one key, record numbers spread over many leaves
        uint32_t recno = 0;
        std::string pending;  // the key sought last, inserted in the next session
        uint32_t pendingRecno = 0;
        for (int store = 0; store < 6; ++store) {
            for (int product = 0; product < 300; ++product) {
                const int what = int(rng() % 16);
                std::string key = keyOf(product, store);
                uint32_t r = ++recno;
                if (what < 3 || (store == 0 && product % 2 == 0)) {
                    key = crowded;
                    r = what == 0 ? uint32_t(rng() % 100000) + 1 : recno * 37 % 100003 + 1;
                }
                if (model.count(Entry(key, r))) continue;
                f->lockWrite();
                if (!pending.empty()) f->insertKey(0, pending, pendingRecno);
                CdxPosition pos;
                f->seek(0, key, pos);
                f->unlock();
                if (!pending.empty()) s->insertKey(0, pending, pendingRecno);
                if (what == 3) {
                    // Another program adds a key between the seek and the insert.
                    const Entry theirs(keyOf(int(rng() % 300), 7), 500000 + recno);
                    other->lockWrite();
                    other->insertKey(0, theirs.first, theirs.second);
                    other->unlock();
                    s->insertKey(0, theirs.first, theirs.second);
                    model.insert(theirs);
                }
                pending = key;
                pendingRecno = r;
                model.insert(Entry(key, r));
            }
            f->lockWrite();
            f->unlock();
            s->flush();
            EXPECT_TRUE(readBytes(withSeeks) == readBytes(alone)) << "after store " << store;
            if (HasFailure()) return;
        }
        f->insertKey(0, pending, pendingRecno);
        s->insertKey(0, pending, pendingRecno);
        f->flush();
        s->flush();
        EXPECT_TRUE(readBytes(withSeeks) == readBytes(alone));
        EXPECT_TRUE(f->checkTag(0, nullptr).empty());
        EXPECT_EQ(walk(*f, 0), std::vector<Entry>(model.begin(), model.end()));
    }
}

// Between the seek and the insert this opener empties the leaf the seek
// found (it is unlinked, its parent entry goes): the insert must not take
// the way recorded through it.
TEST(CdxSeekThenInsert, ChangedPagesOnTheWayAreNotTaken) {
    ScratchDir dir;
    const std::string withSeek = dir.file("seek.cdx"), alone = dir.file("alone.cdx");
    KeyList keys(10);
    for (int i = 0; i < 3000; ++i) keys.add(numberKey(i * 2, 10, "", 10), uint32_t(i + 1));
    auto f = createIndex(withSeek);
    auto s = createIndex(alone);
    for (CdxFile* x : {f.get(), s.get()}) x->buildTag("T", "k", "", KeyType::Character, 10, false, keys);
    const std::string key = numberKey(3001, 10, "", 10);  // between two entries of one leaf
    CdxPosition pos;
    f->lockWrite();
    f->seek(0, key, pos);
    const uint32_t leaf = pos.leaf;
    std::vector<Entry> inLeaf;
    for (bool ok = f->goFirst(0, pos); ok; ok = f->next(0, pos))
        if (pos.leaf == leaf) inLeaf.emplace_back(pos.key, pos.recno);
    ASSERT_GT(inLeaf.size(), 1u);
    s->lockWrite();  // one session each: one change of the counter
    for (const Entry& e : inLeaf) {
        EXPECT_TRUE(f->removeKey(0, e.first, e.second));
        EXPECT_TRUE(s->removeKey(0, e.first, e.second));
    }
    f->insertKey(0, key, 9999);
    s->insertKey(0, key, 9999);
    f->unlock();
    s->unlock();
    f->flush();
    s->flush();
    EXPECT_TRUE(readBytes(withSeek) == readBytes(alone));
    EXPECT_TRUE(f->checkTag(0, nullptr).empty());
}
