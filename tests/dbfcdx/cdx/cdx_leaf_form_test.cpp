// Leaves decoded whole (for halving searches and changes in place) and the
// form they are found in: the decode must give the entries the plain reader
// gives, refuse what it refuses, and tell a page packed as this engine packs
// it from one packed otherwise; an insert into a leaf read from the file must
// leave the bytes a full rewrite of that leaf gives, whatever form it had.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "cdx_support.h"
#include "dbfcdx/cdx/cdx_page.h"

using namespace dbfcdx;
using namespace dbfcdx::cdx;
using namespace cdxtest;

namespace {

struct Entry {
    std::string key;
    uint32_t recno = 0;
    int dup = 0, trail = 0;  // as packed: bytes shared with the entry before, trailing pad not stored
};

int padRun(const std::string& key, uint8_t pad) {
    int n = 0;
    while (n < int(key.size()) && uint8_t(key[key.size() - 1 - size_t(n)]) == pad) ++n;
    return n;
}

int shared(const std::string& a, const std::string& b, int limit) {
    int n = 0;
    while (n < limit && a[size_t(n)] == b[size_t(n)]) ++n;
    return n;
}

// The packing the engine's encoder chooses: the whole trailing pad run left
// out, the longest prefix shared with the key before within both keys'
// bytes before their pad runs.
void packAsEncoder(std::vector<Entry>& entries, uint8_t pad) {
    for (size_t i = 0; i < entries.size(); ++i) {
        Entry& e = entries[i];
        e.trail = padRun(e.key, pad);
        e.dup = 0;
        if (i > 0) {
            const Entry& p = entries[i - 1];
            const int limit = std::min(int(e.key.size()) - e.trail, int(p.key.size()) - p.trail);
            e.dup = shared(e.key, p.key, limit);
        }
    }
}

// A leaf page holding the entries packed as they say, written here byte by
// byte from the format: packed parts forward from the entry area, key bytes
// backward from the page end, the free count exact and the free area zero.
std::string packLeaf(const std::vector<Entry>& entries, int kl, const LeafWidths& w, uint16_t attributes) {
    std::string page(kPageSize, '\0');
    auto put = [&](size_t at, uint64_t v, int bytes) {
        for (int b = 0; b < bytes; ++b) page[at + size_t(b)] = char(uint8_t(v >> (8 * b)));
    };
    size_t pos = kPageSize;
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t stored = size_t(kl - e.dup - e.trail);
        pos -= stored;
        page.replace(pos, stored, e.key, size_t(e.dup), stored);
        put(kLeafEntries + i * size_t(w.N),
            uint64_t(e.recno & w.recnoMask) | uint64_t(e.dup) << w.R | uint64_t(e.trail) << (w.R + w.D), w.N);
    }
    put(kPgAttributes, attributes, 2);
    put(kPgCount, entries.size(), 2);
    put(kPgLeft, kNoPage, 4);
    put(kPgRight, kNoPage, 4);
    put(kLeafFree, pos - kLeafEntries - entries.size() * size_t(w.N), 2);
    put(kLeafRecnoMask, w.recnoMask, 4);
    put(kLeafDupMask, w.dupMask, 1);
    put(kLeafTrailMask, w.trailMask, 1);
    put(kLeafRecnoBits, uint64_t(w.R), 1);
    put(kLeafDupBits, uint64_t(w.D), 1);
    put(kLeafTrailBits, uint64_t(w.T), 1);
    put(kLeafEntryBytes, uint64_t(w.N), 1);
    return page;
}

// Keys in order with long shared prefixes, trailing pad runs, equal keys
// (by record number) and the odd key of pad bytes only.
std::vector<Entry> sortedEntries(std::mt19937& rng, int kl, uint8_t pad, size_t count) {
    std::vector<Entry> entries;
    const std::string alphabet = "  AAB019z\x7f\x80";
    for (size_t i = 0; i < count; ++i) {
        Entry e;
        e.key.assign(size_t(kl), char(pad));
        const int len = int(rng() % uint32_t(kl + 1));
        for (int j = 0; j < len; ++j) e.key[size_t(j)] = alphabet[rng() % alphabet.size()];
        e.recno = 1 + rng() % 5000;
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        const int c = std::memcmp(a.key.data(), b.key.data(), a.key.size());  // bytes unsigned
        return c != 0 ? c < 0 : a.recno < b.recno;
    });
    packAsEncoder(entries, pad);
    return entries;
}

struct Decoded {
    bool ok = false, encoderForm = false, ascending = true;
    int keyBytesStart = 0;
    std::vector<std::string> keys;
    std::vector<uint32_t> recnos;
    std::vector<uint16_t> keyPos;
};

Decoded decodeWhole(const std::string& page, int kl, uint8_t pad) {
    Decoded d;
    LeafReader r;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(page.data());
    if (!r.init(p, kl, pad)) return d;
    std::vector<uint8_t> keys(size_t(r.count()) * size_t(kl) + kDecodeKeySlack);
    d.recnos.resize(size_t(r.count()));
    d.keyPos.resize(size_t(r.count()));
    d.ok = decodeLeafEntries(p, r.widths(), r.count(), kl, pad, keys.data(), d.recnos.data(), d.keyPos.data(),
                             d.ascending, true, d.encoderForm, d.keyBytesStart);
    for (int i = 0; i < r.count(); ++i)
        d.keys.emplace_back(reinterpret_cast<const char*>(keys.data()) + size_t(i) * size_t(kl), size_t(kl));
    return d;
}

// What the plain reader makes of the page: its entries, or nothing when it
// finds the page malformed or the entries not ascending.
Decoded readPlainly(const std::string& page, int kl, uint8_t pad) {
    Decoded d;
    LeafReader r;
    if (!r.init(reinterpret_cast<const uint8_t*>(page.data()), kl, pad)) return d;
    while (r.next()) {
        const std::string key(reinterpret_cast<const char*>(r.key()), size_t(kl));
        if (!d.keys.empty()) {
            const int c = std::memcmp(d.keys.back().data(), key.data(), size_t(kl));
            if (c > 0 || (c == 0 && d.recnos.back() > r.recno())) return Decoded{};
            if (c == 0 && d.recnos.back() == r.recno()) d.ascending = false;
        }
        d.keys.push_back(key);
        d.recnos.push_back(r.recno());
        d.keyPos.push_back(uint16_t(r.keyPos()));
        d.keyBytesStart = r.keyPos();
    }
    d.ok = !r.bad();
    if (d.keys.empty()) d.keyBytesStart = int(kPageSize);
    return d;
}

}  // namespace

// Pages as the encoder packs them, the same entries packed another way (a
// shorter shared prefix, a pad byte stored, a prefix reaching into the key
// before's pad run), out of order, and with packed parts of random bits
// (mostly malformed); keys of every length class: 1 to 16 bytes (decoded by
// word moves) and longer. The decode must agree with the plain reader on
// every page (whether two entries are equal too), and call the form the
// encoder's exactly when it is.
TEST(LeafForm, DecodeAgreesWithThePlainReaderAndTellsTheEncodersForm) {
    std::mt19937 rng(11);
    for (const int kl : {1, 3, 8, 10, 15, 16, 17, 40}) {
        for (const uint8_t pad : {uint8_t(' '), uint8_t(0)}) {
            for (int round = 0; round < 300; ++round) {
                SCOPED_TRACE(testing::Message() << "kl " << kl << " pad " << int(pad) << " round " << round);
                std::vector<Entry> entries = sortedEntries(rng, kl, pad, 1 + rng() % 60);
                const LeafWidths w = leafWidthsFor(kl, 5000 + rng() % 3 * 100000);
                // As many as fit a page, with a byte to spare for the changes below.
                for (size_t bytes = 0, k = 0; k < entries.size(); ++k) {
                    bytes += size_t(w.N + kl - entries[k].dup - entries[k].trail);
                    if (bytes + 1 > kLeafArea) entries.resize(std::max<size_t>(k, 1));
                }
                const int what = round % 6;
                if (what == 0 && round % 12 == 0 && entries.size() > 1) {
                    entries[1] = entries[0];  // two equal entries
                    packAsEncoder(entries, pad);
                }
                bool asEncoder = true;
                const size_t i = rng() % entries.size();
                Entry& e = entries[i];
                if (what == 1 && e.dup > 0) {
                    --e.dup;  // one byte more stored than needed
                    asEncoder = false;
                } else if (what == 2 && e.trail > 0 && e.dup < kl - e.trail) {
                    --e.trail;  // a pad byte stored
                    asEncoder = false;
                } else if (what == 3 && i > 0 && e.trail == 0) {
                    // Shares a byte of the key before's pad run, as the keys allow.
                    const Entry& p = entries[i - 1];
                    if (e.dup == kl - p.trail && e.dup < kl && uint8_t(e.key[size_t(e.dup)]) == pad) {
                        ++e.dup;
                        asEncoder = false;
                    }
                } else if (what == 4 && entries.size() > 1) {
                    std::swap(entries.front(), entries.back());  // out of order (unless equal)
                    packAsEncoder(entries, pad);
                }
                std::string page = packLeaf(entries, kl, w, kAttrLeaf);
                if (what == 5) {
                    for (size_t b = kLeafEntries; b < kLeafEntries + entries.size() * size_t(w.N); ++b)
                        page[b] = char(rng());
                }
                const Decoded plain = readPlainly(page, kl, pad);
                const Decoded whole = decodeWhole(page, kl, pad);
                ASSERT_EQ(whole.ok, plain.ok);
                if (!plain.ok) continue;
                EXPECT_EQ(whole.keys, plain.keys);
                EXPECT_EQ(whole.recnos, plain.recnos);
                EXPECT_EQ(whole.keyPos, plain.keyPos);
                EXPECT_EQ(whole.keyBytesStart, plain.keyBytesStart);
                EXPECT_EQ(whole.ascending, plain.ascending);
                if (what <= 4) {
                    EXPECT_EQ(whole.encoderForm, asEncoder);
                }
                if (what == 5) {
                    // Random packed parts: the encoder's form exactly when its own packing of
                    // the entries read gives the same packed parts and key bytes.
                    std::vector<Entry> back;
                    for (size_t k = 0; k < plain.keys.size(); ++k) back.push_back(Entry{plain.keys[k], plain.recnos[k]});
                    packAsEncoder(back, pad);
                    const std::string again = packLeaf(back, kl, w, kAttrLeaf);
                    const size_t infos = kLeafEntries + back.size() * size_t(w.N), keys = size_t(plain.keyBytesStart);
                    EXPECT_EQ(whole.encoderForm, again.compare(kLeafEntries, infos - kLeafEntries, page, kLeafEntries,
                                                               infos - kLeafEntries) == 0 &&
                                                     again.compare(keys, kPageSize - keys, page, keys, kPageSize - keys) == 0);
                }
                if (HasFailure()) return;
            }
        }
    }
}

namespace {

struct FormCase {
    const char* name;
    // Changes the page of a one-leaf tag (entries as the encoder packs them).
    void (*change)(std::string& page, std::vector<Entry>& entries, int kl, LeafWidths& w, uint16_t& attributes);
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

}  // namespace

class LeafFormInsert : public ::testing::TestWithParam<FormCase> {};

// A tag of one leaf written, then its leaf rewritten in another form with
// the same entries; reopened, one key inserted in the middle. The leaf must
// then be what a full rewrite of the entries gives (the engine's encoder
// with widths for the largest of the record numbers and the page's mask,
// root and leaf attributes): in place for a page in that form, rewritten
// for any other.
TEST_P(LeafFormInsert, InsertLeavesTheBytesOfAFullRewrite) {
    for (const int kl : {10, 30}) {
        SCOPED_TRACE(kl);
        ScratchDir dir;
        const std::string path = dir.file("t.cdx");
        std::vector<Entry> entries;
        for (int i = 0; i < 24; ++i)
            entries.push_back(Entry{numberKey(100 + i * 4, 6, i % 3 ? "AB" : "", kl), uint32_t(2 + i)});
        packAsEncoder(entries, ' ');
        {
            auto f = createIndex(path);
            KeyList keys(kl);
            for (const Entry& e : entries) keys.add(e.key, e.recno);
            f->lockWrite();
            f->buildTag("T", "k", "", KeyType::Character, kl, false, keys);
            f->unlock();
        }
        std::string bytes = readBytes(path);
        auto f = openIndex(path);
        const uint32_t root = le32(bytes, f->tag(0).headerOffset);
        f.reset();
        LeafWidths w = leafWidthsFor(kl, le32(bytes, root + kLeafRecnoMask));
        uint16_t attributes = kAttrRoot | kAttrLeaf;
        std::string page = packLeaf(entries, kl, w, attributes);
        ASSERT_EQ(page, bytes.substr(root, kPageSize)) << "the build packs as the encoder does";
        GetParam().change(page, entries, kl, w, attributes);
        if (page == bytes.substr(root, kPageSize)) page = packLeaf(entries, kl, w, attributes);
        bytes.replace(root, kPageSize, page);
        writeBytes(path, bytes);

        f = openIndex(path);
        f->tag(0).keyType = KeyType::Character;  // not in the file
        const Entry added{numberKey(100 + 11 * 4, 6, "AC", kl), 26};  // within every mask below
        f->insertKey(0, added.key, added.recno);
        f->flush();
        f.reset();

        std::vector<Entry> expected = entries;
        expected.insert(expected.begin() + 12, added);
        packAsEncoder(expected, ' ');
        uint32_t mask = w.recnoMask;
        for (const Entry& e : expected) mask = std::max(mask, e.recno);
        EXPECT_EQ(readBytes(path).substr(root, kPageSize),
                  packLeaf(expected, kl, leafWidthsFor(kl, mask), kAttrRoot | kAttrLeaf));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LeafFormInsert,
    ::testing::Values(
        FormCase{"AsTheEncoderWrites", [](std::string&, std::vector<Entry>&, int, LeafWidths&, uint16_t&) {}},
        FormCase{"ShorterSharedPrefix",
                 [](std::string&, std::vector<Entry>& e, int, LeafWidths&, uint16_t&) { e[18].dup -= 1; }},
        FormCase{"PadByteStored",
                 [](std::string&, std::vector<Entry>& e, int, LeafWidths&, uint16_t&) { e[20].trail -= 1; }},
        FormCase{"ByteInTheFreeArea",
                 [](std::string& p, std::vector<Entry>&, int, LeafWidths&, uint16_t&) { p[300] = 'x'; }},
        FormCase{"FreeCountShort",
                 [](std::string& p, std::vector<Entry>&, int, LeafWidths&, uint16_t&) {
                     p[kLeafFree] = char(uint8_t(p[kLeafFree]) - 1);
                 }},
        FormCase{"WiderEntriesForTheirMask",
                 [](std::string&, std::vector<Entry>&, int kl, LeafWidths& w, uint16_t&) {
                     w = leafWidthsFor(kl, 1u << 20);
                 }},
        FormCase{"NarrowerMaskThanItsBits",
                 [](std::string&, std::vector<Entry>&, int, LeafWidths& w, uint16_t&) { w.recnoMask >>= 1; }},
        FormCase{"OtherAttributeBit",
                 [](std::string&, std::vector<Entry>&, int, LeafWidths&, uint16_t& a) { a |= 0x04; }}),
    [](const auto& info) { return std::string(info.param.name); });

// The sizes a leaf split plans with must be the encoder's packing, byte for
// byte of every key: keys of every length (the short ones taken as words),
// with pad runs of every length (the whole key, none, a run reaching into
// the first eight bytes), pad bytes inside a key, shared prefixes ending in
// every byte and keys equal to the one before.
TEST(LeafForm, EntrySizesAreTheEncodersPacking) {
    std::mt19937 rng(23);
    for (int kl = 1; kl <= 24; ++kl) {
        for (const uint8_t pad : {uint8_t(' '), uint8_t(0)}) {
            SCOPED_TRACE(testing::Message() << "kl " << kl << " pad " << int(pad));
            EntryList list;
            list.reset(kl);
            std::vector<Entry> entries;
            std::string key = std::string(size_t(kl), char(pad));
            for (int i = 0; i < 400; ++i) {
                // Changes from the key before at a random byte on: kept,
                // varied, padded, or cut short with pad.
                const size_t from = rng() % size_t(kl);
                for (size_t b = from; b < size_t(kl); ++b) {
                    const int what = int(rng() % 4);
                    key[b] = what == 0 ? char(pad) : what == 1 ? key[b] : char('0' + rng() % 3);
                }
                if (rng() % 5 == 0) std::fill(key.begin() + std::ptrdiff_t(from), key.end(), char(pad));
                entries.push_back(Entry{key, uint32_t(i + 1)});
                list.push(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(i + 1), 0);
            }
            packAsEncoder(entries, pad);
            std::vector<int> stored, first;
            leafEntrySizes(list, pad, stored, first);
            ASSERT_EQ(stored.size(), entries.size());
            for (size_t i = 0; i < entries.size(); ++i) {
                const int significant = kl - entries[i].trail;
                ASSERT_EQ(first[i], significant) << i;
                ASSERT_EQ(stored[i], significant - entries[i].dup) << i;
            }
        }
    }
}
