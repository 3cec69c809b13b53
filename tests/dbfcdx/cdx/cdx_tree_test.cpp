// Building, walking, seeking and keeping tags in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "cdx_support.h"

using namespace dbfcdx;
using namespace cdxtest;

namespace {

using Entry = std::pair<std::string, uint32_t>;
using Model = std::set<Entry>;

// Levels of a tag's tree, read from the file's bytes: root, then first child down to a leaf.
int treeDepth(const std::string& bytes, uint32_t header, int keyLength) {
    uint32_t page = le32(bytes, header);
    for (int depth = 1; depth < 50; ++depth) {
        if (le16(bytes, page) & 2) return depth;
        page = uint32_t(uint8_t(bytes[page + 12 + keyLength + 4])) << 24 |
               uint32_t(uint8_t(bytes[page + 12 + keyLength + 5])) << 16 |
               uint32_t(uint8_t(bytes[page + 12 + keyLength + 6])) << 8 | uint8_t(bytes[page + 12 + keyLength + 7]);
    }
    return -1;
}

// The bytes between a leaf's entries and its keys, in every leaf of the
// tag (the first leaf, then right siblings): a built leaf leaves them 0.
std::vector<std::string> leafGaps(const std::string& bytes, uint32_t header, int keyLength) {
    uint32_t page = le32(bytes, header);
    while (!(le16(bytes, page) & 2)) {  // down the first children
        const size_t child = page + 12 + size_t(keyLength) + 4;
        page = uint32_t(uint8_t(bytes[child])) << 24 | uint32_t(uint8_t(bytes[child + 1])) << 16 |
               uint32_t(uint8_t(bytes[child + 2])) << 8 | uint8_t(bytes[child + 3]);
    }
    std::vector<std::string> gaps;
    for (; page != 0xFFFFFFFFu; page = le32(bytes, page + 8)) {
        const size_t entriesEnd = page + 24 + size_t(le16(bytes, page + 2)) * uint8_t(bytes[page + 23]);
        gaps.push_back(bytes.substr(entriesEnd, le16(bytes, page + 12)));
    }
    return gaps;
}

KeyList listOf(const std::vector<Entry>& entries, int keyLength) {
    KeyList list(keyLength);
    for (const auto& [k, r] : entries) list.add(k, r);
    return list;
}

void expectSound(CdxFile& f, int tag, const Model& model) {
    std::vector<Entry> entries;
    const auto problems = f.checkTag(tag, &entries);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_EQ(entries.size(), model.size());
    EXPECT_TRUE(std::equal(entries.begin(), entries.end(), model.begin()));
    EXPECT_EQ(walk(f, tag), entries);
}

}  // namespace

// 15-character keys like str(pcod,6)+mfges+dtos(mData), several per product.
TEST(CdxTree, BuildWalkAndSeekWithPartialKeys) {
    ScratchDir dir;
    auto f = createIndex(dir.file("mov.cdx"));
    std::vector<Entry> entries;
    std::mt19937 rng(7);
    uint32_t recno = 0;
    for (int product = 1; product <= 4000; ++product) {
        if (product == 500) continue;  // a missing product code
        for (int k = 0; k < 3; ++k)
            entries.emplace_back(numberKey(product, 6, std::string(1, "EVA"[rng() % 3]) + "2024030" + char('1' + k), 15),
                                 ++recno);
    }
    entries.emplace_back(numberKey(7, 6, "E20240301", 15), ++recno);  // a duplicate key, higher recno
    std::shuffle(entries.begin(), entries.end(), rng);
    f->lockWrite();
    const int tag = f->buildTag("mov", "str(pcod,6)+mfges+dtos(mData)", "", KeyType::Character, 15, false,
                                listOf(entries, 15));
    f->unlock();
    Model model(entries.begin(), entries.end());
    expectSound(*f, tag, model);
    EXPECT_GE(treeDepth(readBytes(dir.file("mov.cdx")), f->tag(tag).headerOffset, 15), 2);

    CdxPosition pos;
    ASSERT_TRUE(f->seek(tag, "     7", pos));
    auto first7 = std::find_if(model.begin(), model.end(), [](const Entry& e) { return e.first.starts_with("     7"); });
    EXPECT_EQ(Entry(pos.key, pos.recno), *first7);
    // Every entry of product 7 follows in order.
    int found = 1;
    while (f->next(tag, pos) && pos.key.starts_with("     7")) ++found;
    EXPECT_EQ(found, 4);

    // A missing code stands on the next key; beyond the last key is past the end.
    ASSERT_TRUE(f->seek(tag, "   500", pos));
    EXPECT_TRUE(pos.key.starts_with("   501"));
    EXPECT_FALSE(f->seek(tag, "  9999", pos));
    EXPECT_FALSE(pos.valid);
    EXPECT_FALSE(f->next(tag, pos));
    // A longer value is cut to the key length; an empty one finds the first key.
    ASSERT_TRUE(f->seek(tag, first7->first + "XYZ", pos));
    EXPECT_EQ(pos.recno, first7->second);
    ASSERT_TRUE(f->seek(tag, "", pos));
    EXPECT_EQ(Entry(pos.key, pos.recno), *model.begin());

    // seekEntry finds an entry again by key and record number.
    auto some = std::next(model.begin(), 5000);
    ASSERT_TRUE(f->seekEntry(tag, some->first, some->second, pos));
    EXPECT_EQ(Entry(pos.key, pos.recno), *some);
    ASSERT_TRUE(f->seekEntry(tag, some->first, some->second + 1000000, pos));
    EXPECT_EQ(Entry(pos.key, pos.recno), *std::next(some));
}

// Seeks from a position a walk or an earlier seek left (answered near it
// when they can be) find what a search from the root finds: for ascending
// runs of targets (the jobs' order), repeated and missing codes, targets
// behind the position, walks between seeks, and after the tree changed.
TEST(CdxTree, SeeksFromAPositionFindWhatASearchFromTheRootFinds) {
    ScratchDir dir;
    auto f = createIndex(dir.file("near.cdx"));
    std::vector<Entry> entries;
    std::mt19937 rng(21);
    uint32_t recno = 0;
    for (int product = 1; product <= 3000; ++product) {
        if (product % 7 == 0) continue;  // missing codes
        const int movements = int(rng() % 12);
        for (int k = 0; k < movements; ++k)
            entries.emplace_back(numberKey(product, 6, std::string(1, "ES"[rng() % 2]) + "2024030" + char('1' + k % 9), 15),
                                 ++recno);
    }
    std::shuffle(entries.begin(), entries.end(), rng);
    f->lockWrite();
    const int tag = f->buildTag("mov", "str(pcod,6)+mfges+dtos(mData)", "", KeyType::Character, 15, false,
                                listOf(entries, 15));
    f->unlock();

    auto target = [&](int product) { return numberKey(product, 6, "", 6); };
    auto expectSameAsFresh = [&](const std::string& key, const CdxPosition& near, bool nearFound) {
        CdxPosition fresh;
        const bool freshFound = f->seek(tag, key, fresh);
        ASSERT_EQ(nearFound, freshFound) << "[" << key << "]";
        ASSERT_EQ(near.valid, fresh.valid) << "[" << key << "]";
        if (fresh.valid) {
            ASSERT_EQ(Entry(near.key, near.recno), Entry(fresh.key, fresh.recno)) << "[" << key << "]";
        }
    };
    CdxPosition pos;
    for (int round = 0; round < 4; ++round) {
        // Ascending products, each walked while its code lasts, as the movement job does.
        for (int product = 1; product <= 3001; product += 1 + int(rng() % (round + 1))) {
            const std::string key = target(product);
            const bool found = f->seek(tag, key, pos);
            expectSameAsFresh(key, pos, found);
            while (pos.valid && pos.key.starts_with(key) && f->next(tag, pos)) {
            }
        }
        // Random targets, some behind the position, some without a walk,
        // half of them the code the position stands on (perhaps inside its run).
        for (int i = 0; i < 3000; ++i) {
            const std::string key = pos.valid && rng() % 2 ? pos.key.substr(0, 6) : target(1 + int(rng() % 3002));
            const bool found = f->seek(tag, key, pos);
            expectSameAsFresh(key, pos, found);
            for (int steps = int(rng() % 4); steps > 0 && pos.valid; --steps) f->next(tag, pos);
        }
        // The tree changes under the position: keys added and removed.
        f->lockWrite();
        for (int i = 0; i < 300; ++i) {
            f->insertKey(tag, numberKey(1 + int(rng() % 3000), 6, "E20240309", 15), ++recno);
            const Entry& e = entries[rng() % entries.size()];
            f->removeKey(tag, e.first, e.second);
        }
        f->unlock();
    }
}

// A build sorts by packing each key's varying bytes into one integer when
// they fit, with the record number below them unless the entries come in
// ascending record order; otherwise by comparing keys. Each set below takes
// one of those ways (or sits at a border between them); the tag must hold
// exactly the entries sorted by key bytes, then record number (a unique tag
// the first of each key).
TEST(CdxTree, BuildSortsEveryShapeOfKeyList) {
    struct SortCase {
        const char* name;
        int keyLength;
        int alphabet;       // distinct bytes per position (256: any byte, zero and 0xFF included)
        int varying;        // positions that vary; the others stay one byte
        size_t count;
        int recnos;         // 0 ascending, 1 shuffled, 2 ascending with repeats, 3 above 2^31
        bool unique;
    };
    const SortCase cases[] = {
        {"digits, ascending", 15, 10, 15, 20000, 0, false},
        {"digits, shuffled", 15, 10, 9, 20000, 1, false},
        {"digits, shuffled, unique", 15, 3, 15, 20000, 1, true},
        {"ascending with repeated numbers", 6, 3, 6, 5000, 2, false},
        {"one key for all", 12, 1, 0, 3000, 1, false},
        {"one key for all, unique", 12, 1, 0, 3000, 1, true},
        {"any byte, fits with the number", 4, 256, 4, 5000, 1, false},
        {"numbers too wide to pack with the index", 8, 256, 4, 5000, 3, false},
        {"65 bits of key", 65, 2, 65, 4000, 0, false},
        {"65 bits of key, unique", 65, 2, 65, 4000, 1, true},
        {"wide keys", 100, 200, 100, 2000, 1, false},
        {"one entry", 10, 10, 10, 1, 0, false},
        {"short keys, shuffled", 7, 10, 5, 3000, 1, false},
        {"nine bytes, the last words overlapping", 9, 4, 9, 3000, 1, false},
        {"a key length of 1", 1, 5, 1, 2000, 1, false},
    };
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        auto f = createIndex(dir.file("s.cdx"));
        std::mt19937 rng(5);
        std::vector<Entry> entries;
        std::string key(size_t(c.keyLength), 'k');
        for (size_t i = 0; i < c.count; ++i) {
            for (int p = 0; p < c.varying; ++p)
                key[size_t(p)] = char(c.alphabet == 256 ? rng() % 256 : '0' + rng() % unsigned(c.alphabet));
            uint32_t recno = uint32_t(i + 1);
            if (c.recnos == 1) recno = uint32_t(1 + (uint64_t(i) * 7919 % 1000003));
            if (c.recnos == 2) {  // three keys a number, each distinct
                recno = uint32_t(i / 3 + 1);
                key[0] = char('a' + i % 3);
            }
            if (c.recnos == 3) recno = 0x80000000u + uint32_t(i * 7919 % 100003);
            entries.emplace_back(key, recno);
        }
        const KeyType type = c.alphabet == 256 ? KeyType::Numeric : KeyType::Character;
        f->lockWrite();
        const int tag = f->buildTag("S", "k", "", type, c.keyLength, c.unique, listOf(entries, c.keyLength));
        f->unlock();
        std::vector<Entry> expected = entries;
        std::sort(expected.begin(), expected.end());
        if (c.unique)
            expected.erase(std::unique(expected.begin(), expected.end(),
                                       [](const Entry& a, const Entry& b) { return a.first == b.first; }),
                           expected.end());
        std::vector<Entry> inTag;
        const auto problems = f->checkTag(tag, &inTag);
        EXPECT_TRUE(problems.empty()) << problems.front();
        EXPECT_TRUE(inTag == expected);
        f->flush();
        for (const std::string& gap : leafGaps(readBytes(dir.file("s.cdx")), f->tag(tag).headerOffset, c.keyLength))
            ASSERT_EQ(gap, std::string(gap.size(), '\0'));
    }
}

// Stepping on from a position reads the next entry of its leaf only while
// the leaf is unchanged and the position still holds the entry found there;
// a position moved by its owner, one whose leaf changed, and several
// positions in turn must each step to the entry after their own key and
// record number.
TEST(CdxTree, StepsFromPositionsThatMovedOrWhoseLeafChanged) {
    ScratchDir dir;
    auto f = createIndex(dir.file("p.cdx"));
    std::vector<Entry> entries;
    for (int i = 0; i < 3000; ++i) entries.emplace_back(numberKey(i / 2, 6, "", 8), uint32_t(i + 1));
    f->lockWrite();
    const int tag = f->buildTag("P", "k", "", KeyType::Character, 8, false, listOf(entries, 8));
    f->unlock();
    Model model(entries.begin(), entries.end());
    auto after = [&](const CdxPosition& p) { return *model.upper_bound(Entry(p.key, p.recno)); };

    // Two positions stepped in turn, through leaf ends.
    CdxPosition a, b;
    ASSERT_TRUE(f->seek(tag, numberKey(100, 6, "", 6), a));
    ASSERT_TRUE(f->seek(tag, numberKey(900, 6, "", 6), b));
    for (int i = 0; i < 200; ++i) {
        const Entry wantA = after(a), wantB = after(b);
        ASSERT_TRUE(f->next(tag, a));
        ASSERT_TRUE(f->next(tag, b));
        ASSERT_EQ(Entry(a.key, a.recno), wantA);
        ASSERT_EQ(Entry(b.key, b.recno), wantB);
    }

    // The owner points the position at another entry (as a record whose key
    // changed moves in the order), leaving the rest of it as it was.
    for (const Entry& moved : {Entry(numberKey(1200, 6, "", 8), 2401u), Entry(numberKey(5, 6, "", 8), 1u),
                               Entry(numberKey(100, 6, "", 8), 999999u)}) {
        ASSERT_TRUE(f->seek(tag, numberKey(700, 6, "", 6), a));
        a.key = moved.first;
        a.recno = moved.second;
        ASSERT_TRUE(f->next(tag, a));
        EXPECT_EQ(Entry(a.key, a.recno), *model.upper_bound(moved));
    }

    // An entry inserted right after the position, in its own leaf, is the next one.
    ASSERT_TRUE(f->seek(tag, numberKey(300, 6, "", 6), a));
    const Entry inserted(a.key, a.recno + 1000000);
    f->insertKey(tag, inserted.first, inserted.second);
    model.insert(inserted);
    ASSERT_TRUE(f->next(tag, a));
    EXPECT_EQ(Entry(a.key, a.recno), *model.upper_bound(Entry(numberKey(300, 6, "", 8), 601)));
    EXPECT_EQ(a.recno, 602u);
    ASSERT_TRUE(f->next(tag, a));
    EXPECT_EQ(Entry(a.key, a.recno), inserted);
    // The entry after the position removed: the one after it follows.
    ASSERT_TRUE(f->seek(tag, numberKey(400, 6, "", 6), a));
    ASSERT_TRUE(f->removeKey(tag, numberKey(400, 6, "", 8), 802));
    model.erase(Entry(numberKey(400, 6, "", 8), 802));
    ASSERT_TRUE(f->next(tag, a));
    EXPECT_EQ(Entry(a.key, a.recno), Entry(numberKey(401, 6, "", 8), 803));
    expectSound(*f, tag, model);
}

TEST(CdxTree, EmptyTagAndSingleLeaf) {
    ScratchDir dir;
    auto f = createIndex(dir.file("e.cdx"));
    const int empty = f->buildTag("EMPTY", "name", "", KeyType::Character, 10, false, KeyList(10));
    CdxPosition pos;
    EXPECT_FALSE(f->goFirst(empty, pos));
    EXPECT_FALSE(f->seek(empty, "a", pos));
    EXPECT_TRUE(f->checkTag(empty, nullptr).empty());
    f->insertKey(empty, "b         ", 2);
    f->insertKey(empty, "a         ", 9);
    EXPECT_EQ(walk(*f, empty), (std::vector<Entry>{{"a         ", 9}, {"b         ", 2}}));
    EXPECT_TRUE(f->removeKey(empty, "a         ", 9));
    EXPECT_FALSE(f->removeKey(empty, "a         ", 9));
    EXPECT_TRUE(f->removeKey(empty, "b         ", 2));
    EXPECT_FALSE(f->goFirst(empty, pos));
    EXPECT_TRUE(f->checkTag(empty, nullptr).empty());
}

struct UpkeepCase {
    const char* name;
    KeyType type;
    int keyLength;
    int minLevels;
};

void PrintTo(const UpkeepCase& c, std::ostream* os) { *os << c.name; }

class CdxUpkeep : public ::testing::TestWithParam<UpkeepCase> {};

// Random inserts and removes against a model; the tree is verified after every
// batch. Record numbers grow past 16 and 24 bits so leaves must widen.
TEST_P(CdxUpkeep, RandomInsertsAndRemovesMatchModel) {
    const UpkeepCase c = GetParam();
    ScratchDir dir;
    const std::string path = dir.file("t.cdx");
    auto f = createIndex(path);
    std::mt19937 rng(12345);
    auto makeKey = [&](uint32_t v) {
        std::string k;
        if (c.type == KeyType::Numeric) {
            const double d = (double(v % 5000) - 2500) / 4;  // negatives, zero, fractions; duplicates
            Value val = Value::number(d);
            encodeKey(val, KeyType::Numeric, 8, k);
        } else {
            std::string suffix = "X";
            suffix += std::to_string(v % 13);
            k = numberKey(int(v % 7000), 6, suffix, c.keyLength);
        }
        return k;
    };
    std::vector<Entry> initial;
    for (uint32_t i = 1; i <= 1500; ++i) initial.emplace_back(makeKey(rng()), i);
    const int tag = f->buildTag("T", "k", "", c.type, c.keyLength, false, listOf(initial, c.keyLength));
    Model model(initial.begin(), initial.end());
    expectSound(*f, tag, model);

    for (int batch = 0; batch < 12; ++batch) {
        f->lockWrite();
        for (int op = 0; op < 700; ++op) {
            const int what = int(rng() % 10);
            if (what < 7 || model.empty()) {
                uint32_t recno = 1 + rng() % 60000;
                if (batch >= 4) recno = 1 + rng() % 200000;     // beyond 16 bits
                if (batch >= 8) recno = 1 + rng() % 40000000;   // beyond 24 bits
                const Entry e(makeKey(rng()), recno);
                f->insertKey(tag, e.first, e.second);
                model.insert(e);
            } else if (what < 9) {
                auto it = std::next(model.begin(), std::ptrdiff_t(rng() % model.size()));
                EXPECT_TRUE(f->removeKey(tag, it->first, it->second));
                model.erase(it);
            } else {
                EXPECT_FALSE(f->removeKey(tag, makeKey(rng()), 50000000 + rng() % 1000));
            }
        }
        f->unlock();
        expectSound(*f, tag, model);
        if (HasFailure()) return;
    }
    EXPECT_GE(treeDepth(readBytes(path), f->tag(tag).headerOffset, c.keyLength), c.minLevels);

    // The same from the disk.
    f.reset();
    f = openIndex(path);
    f->tag(tag).keyType = c.type;
    expectSound(*f, tag, model);

    // Emptied completely, then filled again.
    f->lockWrite();
    for (const Entry& e : model) EXPECT_TRUE(f->removeKey(tag, e.first, e.second));
    f->unlock();
    model.clear();
    expectSound(*f, tag, model);
    for (uint32_t i = 1; i <= 300; ++i) {
        const Entry e(makeKey(rng()), i);
        f->insertKey(tag, e.first, e.second);
        model.insert(e);
    }
    expectSound(*f, tag, model);
}

INSTANTIATE_TEST_SUITE_P(Keys, CdxUpkeep,
                         ::testing::Values(UpkeepCase{"Char15", KeyType::Character, 15, 3},
                                           UpkeepCase{"Char60", KeyType::Character, 60, 4},
                                           UpkeepCase{"Numeric", KeyType::Numeric, 8, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Ascending appends split the last leaf again and again: the right edge of
// every level must stay consistent; also the largest key length.
TEST(CdxTree, AscendingAndDescendingInsertsWithLongKeys) {
    ScratchDir dir;
    auto f = createIndex(dir.file("l.cdx"));
    const int tag = f->buildTag("LONG", "k", "", KeyType::Character, 240, false, KeyList(240));
    Model model;
    f->lockWrite();
    for (int i = 0; i < 400; ++i) {
        const int v = i % 2 ? 100000 + i : 100000 - i;
        Entry e(numberKey(v, 10, std::string(size_t(i % 200), 'z'), 240), uint32_t(i + 1));
        f->insertKey(tag, e.first, e.second);
        model.insert(e);
    }
    f->unlock();
    expectSound(*f, tag, model);
}

TEST(CdxTree, TagHeaderAndDirectoryBytes) {
    ScratchDir dir;
    const std::string path = dir.file("h.cdx");
    auto f = createIndex(path);
    {
        const std::string b = readBytes(path);
        ASSERT_EQ(b.size(), 1536u);
        EXPECT_EQ(le32(b, 0), 1024u);
        EXPECT_EQ(le16(b, 12), 10);
        EXPECT_EQ(uint8_t(b[14]), 0xE0);
        EXPECT_EQ(uint8_t(b[15]), 1);
        EXPECT_EQ(le16(b, 504), 1);
        EXPECT_EQ(le16(b, 506), 1);
        EXPECT_EQ(le16(b, 510), 1);
        EXPECT_EQ(le16(b, 1024), 3);  // empty root leaf
        EXPECT_EQ(le16(b, 1026), 0);
    }
    KeyList keys(4);
    keys.add("bbbb", 2);
    keys.add("aaaa", 3);
    keys.add("aaaa", 1);
    keys.add("bbbb", 1);
    const int plain = f->buildTag("plain", "  name  ", "", KeyType::Character, 4, false, keys);
    const int cond = f->buildTag("Cond_Unique", "name", "floja > 0 .AND. !deleted()", KeyType::Character, 4, true, keys);
    f->flush();
    EXPECT_EQ(f->tag(plain).name, "PLAIN");
    EXPECT_EQ(f->tag(cond).name, "COND_UNIQU");
    EXPECT_EQ(f->tag(plain).keyText, "name");

    const std::string b = readBytes(path);
    const uint32_t h = f->tag(cond).headerOffset;
    EXPECT_EQ(le16(b, h + 12), 4);
    EXPECT_EQ(uint8_t(b[h + 14]), 0x60 | 0x08 | 0x01);
    EXPECT_EQ(uint8_t(b[h + 15]), 1);
    EXPECT_EQ(le16(b, h + 502), 0);
    EXPECT_EQ(le16(b, h + 510), 5);
    EXPECT_EQ(le16(b, h + 504), 5);
    EXPECT_EQ(le16(b, h + 506), 27);
    EXPECT_EQ(b.substr(h + 512, 32), std::string("name\0floja > 0 .AND. !deleted()\0", 32));
    const uint32_t hp = f->tag(plain).headerOffset;
    EXPECT_EQ(uint8_t(b[hp + 14]), 0x60);
    EXPECT_EQ(le16(b, hp + 506), 1);
    EXPECT_EQ(b.substr(hp + 512, 6), std::string("name\0\0", 6));
    // Unique keeps the lowest record number of each key.
    EXPECT_EQ(walk(*f, cond), (std::vector<Entry>{{"aaaa", 1}, {"bbbb", 1}}));
    EXPECT_EQ(walk(*f, plain), (std::vector<Entry>{{"aaaa", 1}, {"aaaa", 3}, {"bbbb", 1}, {"bbbb", 2}}));
    f->insertKey(cond, "aaaa", 0);  // a second entry of that key stays out
    EXPECT_EQ(walk(*f, cond).size(), 2u);
    // Directory: names blank-padded, record numbers are the header offsets.
    std::string dirLeaf = b.substr(1024, 512);
    EXPECT_NE(dirLeaf.find("COND_UNIQU"), std::string::npos);
    EXPECT_EQ(le16(b, 1026), 2);
    // Nothing sets bit 4 on any page.
    for (size_t p = 1024; p < b.size(); p += 512) {
        if (p != hp && p != hp + 512 && p != h && p != h + 512) {
            EXPECT_EQ(le16(b, p) & 4, 0) << p;
        }
    }
}

TEST(CdxTree, ExpressionTextTooLong) {
    ScratchDir dir;
    auto f = createIndex(dir.file("w.cdx"));
    try {
        f->buildTag("W", std::string(300, 'k'), std::string(211, 'f'), KeyType::Character, 4, false, KeyList(4));
        FAIL() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.message(), "Error DBFCDX/1054  Data width error: " + dir.file("w.cdx"));
    }
    // 510 characters in all still fit.
    EXPECT_NO_THROW(f->buildTag("W", std::string(300, 'k'), std::string(210, 'f'), KeyType::Character, 4, false,
                                KeyList(4)));
    EXPECT_EQ(f->tag(0).forText.size(), 210u);
}

TEST(CdxTree, ReplacingATagKeepsTheOthersAndSurvivesReopen) {
    ScratchDir dir;
    const std::string path = dir.file("r.cdx");
    std::vector<std::vector<Entry>> content(3);
    {
        auto f = createIndex(path);
        const char* names[] = {"se_prdlj", "second", "third"};
        for (int t = 0; t < 3; ++t) {
            for (uint32_t i = 1; i <= 2000; ++i) content[t].emplace_back(numberKey(int(i * (t + 3) % 977), 6, "", 10), i);
            f->buildTag(names[t], "k" + std::to_string(t), "", KeyType::Character, 10, false, listOf(content[t], 10));
        }
        // Rebuild "second" with other keys.
        content[1].clear();
        for (uint32_t i = 1; i <= 500; ++i) content[1].emplace_back(numberKey(int(i), 6, "new", 10), i);
        const int replaced = f->buildTag("SECOND", "k1new", "", KeyType::Character, 10, false, listOf(content[1], 10));
        EXPECT_EQ(replaced, 2);
        ASSERT_EQ(f->tagCount(), 3);
        EXPECT_EQ(f->tag(0).name, "SE_PRDLJ");
        EXPECT_EQ(f->tag(1).name, "THIRD");
        EXPECT_EQ(f->tag(2).keyText, "k1new");
    }
    auto f = openIndex(path);
    ASSERT_EQ(f->tagCount(), 3);
    EXPECT_EQ(f->findTag("se_prdlj"), 0);
    EXPECT_EQ(f->findTag("Se_PrdLj"), 0);
    EXPECT_EQ(f->findTag("secondXYZ"), -1);
    EXPECT_EQ(f->findTag("second"), 2);
    EXPECT_EQ(f->findTag("nothing"), -1);
    const int order[] = {0, 2, 1};
    for (int t = 0; t < 3; ++t) {
        Model model(content[t].begin(), content[t].end());
        expectSound(*f, order[t], model);
    }
}

// Enough tags for the directory to need several pages.
TEST(CdxTree, DirectoryOverSeveralPages) {
    ScratchDir dir;
    const std::string path = dir.file("d.cdx");
    std::vector<std::string> names;
    {
        auto f = createIndex(path);
        f->lockWrite();
        for (int i = 0; i < 150; ++i) {
            names.push_back("TAG" + std::to_string((i * 37) % 150 + 1000));  // not in name order
            KeyList k(6);
            k.add(numberKey(i, 6, "", 6), uint32_t(i + 1));
            f->buildTag(names.back(), "k", "", KeyType::Character, 6, false, k);
        }
        f->unlock();
    }
    const std::string b = readBytes(path);
    EXPECT_EQ(le16(b, le32(b, 0)) & 2, 0) << "directory root should be interior";
    auto f = openIndex(path);
    ASSERT_EQ(f->tagCount(), 150);
    for (int i = 0; i < 150; ++i) {
        EXPECT_EQ(f->tag(i).name, names[size_t(i)]);
        EXPECT_EQ(walk(*f, i), (std::vector<Entry>{{numberKey(i, 6, "", 6), uint32_t(i + 1)}}));
    }
}
