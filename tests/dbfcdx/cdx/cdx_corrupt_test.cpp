// Malformed index files end in "Corruption detected", never in a crash or an
// endless loop.
#include <gtest/gtest.h>

#include <random>

#include "cdx_support.h"

using namespace dbfcdx;
using namespace cdxtest;

namespace {

// Damages copies of a sound index file and checks that the reader reports it. sampleFile supplies
// the bytes; each test alters or cuts a copy, writes it to disk and opens it through tryOpen, and
// expectCorrupt checks the error where one is certain. This helper overwrites four bytes in
// little-endian order, the order of the page header fields; child pointers in interior entries are
// big-endian.
void putLE32(std::string& b, size_t o, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[o + size_t(i)] = char(v >> (8 * i));
}

// A file with one two-level tag "T" (keys "    1".."  3000", recno = value).
std::string sampleFile(const ScratchDir& dir) {
    const std::string path = dir.file("sample.cdx");
    auto f = createIndex(path);
    KeyList keys(5);
    for (int i = 1; i <= 3000; ++i) keys.add(numberKey(i, 5, "", 5), uint32_t(i));
    f->buildTag("T", "k", "", KeyType::Character, 5, false, keys);
    // Closes the index before its bytes are read back from disk.
    f.reset();
    return readBytes(path);
}

// The operand must be the damaged file's path, so the error tells which file is bad. An exception
// of another type is not caught and fails the test.
void expectCorrupt(const std::string& path, const std::function<void()>& action) {
    try {
        action();
        ADD_FAILURE() << "no error";
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.subsystem, "DBFCDX");
        EXPECT_EQ(e.code, 1012);
        EXPECT_EQ(e.description, "Corruption detected");
        EXPECT_EQ(e.operand, path);
    }
}

// A refused open gives null, while corruption found during the open leaves as a RuntimeError;
// callers can tell the two apart.
std::unique_ptr<CdxFile> tryOpen(const std::string& path) {
    auto opened = CdxFile::open(path, platform::Share::Exclusive, false);
    return opened.ok() ? std::move(*opened) : nullptr;
}

}  // namespace

TEST(CdxCorrupt, FileOf1024BytesOrLess) {
    ScratchDir dir;
    const std::string good = sampleFile(dir);
    // Each file is a cut-off start of the sound one, so its length is what makes it bad; 1024 is
    // the largest size that must be refused.
    for (size_t size : {size_t(0), size_t(10), size_t(512), size_t(1024)}) {
        const std::string path = dir.file("small" + std::to_string(size) + ".cdx");
        writeBytes(path, good.substr(0, size));
        expectCorrupt(path, [&] { tryOpen(path); });
    }
}

TEST(CdxCorrupt, BrokenHeadersAndPointers) {
    ScratchDir dir;
    const std::string good = sampleFile(dir);
    const uint32_t header = 1536;  // the one tag's header
    const uint32_t root = le32(good, header);
    ASSERT_EQ(le16(good, root) & 2, 0) << "sample must have an interior root";
    // An interior entry is the 5-byte key, a 4-byte record number and a 4-byte child offset, and
    // entries start 12 bytes into the page. The first child pointer is thus at root + 21, high
    // byte first.
    const uint32_t firstLeaf = uint32_t(uint8_t(good[root + 12 + 5 + 4])) << 24 | uint32_t(uint8_t(good[root + 12 + 5 + 5])) << 16 |
                               uint32_t(uint8_t(good[root + 12 + 5 + 6])) << 8 | uint8_t(good[root + 12 + 5 + 7]);
    // Offset 8 of a page header holds the right sibling, which the sibling cycle case points back
    // to the first leaf.
    const uint32_t secondLeaf = le32(good, firstLeaf + 8);

    // failsAtOpen separates damage in the directory or tag header, noticed while opening, from
    // damage in the tree's pages, noticed only once they are read.
    struct Case {
        const char* name;
        std::function<void(std::string&)> damage;
        bool failsAtOpen;
    } cases[] = {
        {"directory root outside", [](std::string& b) { putLE32(b, 0, 0x00800000); }, true},
        {"tag header offset odd", [](std::string& b) { b[1024 + 24] = char(0xFF); b[1024 + 25] = char(0xFF); }, true},
        {"tag key length 0", [&](std::string& b) { b[header + 12] = 0; b[header + 13] = 0; }, true},
        {"tag key length 241", [&](std::string& b) { b[header + 12] = char(241); b[header + 13] = 0; }, true},
        {"tag root outside", [&](std::string& b) { putLE32(b, header, 0x10000000); }, true},
        {"child outside", [&](std::string& b) { putLE32(b, root + 12 + 5 + 4, 0x00FFFF00); }, false},
        {"child into the headers", [&](std::string& b) { putLE32(b, root + 12 + 5 + 4, 0); }, false},
        {"child is its parent", [&](std::string& b) { b[root + 12 + 5 + 4] = char(root >> 24); b[root + 12 + 5 + 5] = char(root >> 16); b[root + 12 + 5 + 6] = char(root >> 8); b[root + 12 + 5 + 7] = char(root); b[root] = 0; }, false},
        {"sibling cycle", [&](std::string& b) { putLE32(b, secondLeaf + 8, firstLeaf); }, false},
        {"leaf count too large", [&](std::string& b) { b[firstLeaf + 2] = char(0xFF); b[firstLeaf + 3] = 0x7F; }, false},
        {"negative stored length", [&](std::string& b) { b[firstLeaf + 24 + 3 * 5 + 2] = char(0xFF); }, false},
        {"interior count 0", [&](std::string& b) { b[root + 2] = 0; b[root + 3] = 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.cdx");
        // Starts from the sound bytes each time, so damage does not add up between cases.
        std::string bytes = good;
        c.damage(bytes);
        writeBytes(path, bytes);
        if (c.failsAtOpen) {
            expectCorrupt(path, [&] { tryOpen(path); });
            continue;
        }
        auto f = tryOpen(path);
        ASSERT_TRUE(f);
        // The walk goes through the tree and the seek looks for a key above the highest, "3000";
        // an error from either one satisfies the check.
        expectCorrupt(path, [&] { walk(*f, 0); CdxPosition p; f->seek(0, "99999", p); });
        // checkTag returns its findings instead of throwing, so here a non-empty result is the
        // expected one.
        EXPECT_FALSE(f->checkTag(0, nullptr).empty());
    }
}

// Random damage: every operation either works or reports the corruption.
TEST(CdxCorrupt, RandomDamageNeverCrashes) {
    ScratchDir dir;
    const std::string good = sampleFile(dir);
    // The fixed seed makes every run damage the same bytes, so a failing round can be repeated.
    std::mt19937 rng(99);
    const std::string path = dir.file("fuzz.cdx");
    int detected = 0;
    for (int round = 0; round < 250; ++round) {
        std::string bytes = good;
        const int hits = 1 + int(rng() % 8);
        for (int h = 0; h < hits; ++h) {
            // Mostly page headers and entries, where damage matters most.
            const size_t page = 1024 + (rng() % ((bytes.size() - 1024) / 512)) * 512;
            // One hit in three may land anywhere in the 512-byte page; the others fall in its
            // first 40 bytes.
            const size_t at = page + (rng() % 3 == 0 ? rng() % 512 : rng() % 40);
            bytes[at] = char(rng());
        }
        writeBytes(path, bytes);
        try {
            auto f = tryOpen(path);
            ASSERT_TRUE(f);
            // Damage can leave a directory that opens with no tags, and then there is no tag 0 to
            // work on.
            if (f->tagCount() == 0) continue;
            f->checkTag(0, nullptr);
            walk(*f, 0);
            CdxPosition p;
            // Keys run from 0 to 3199 while the sample holds 1 to 3000, so seeks ask for absent
            // keys too.
            for (int s = 0; s < 20; ++s) f->seek(0, numberKey(int(rng() % 3200), 5, "", 5), p);
            // Changing the tree also has to survive the damage; whether the key is found or
            // removed does not matter.
            f->insertKey(0, numberKey(int(rng() % 3200), 5, "", 5), 77);
            f->removeKey(0, numberKey(int(rng() % 3200), 5, "", 5), 77);
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.code, 1012) << e.description;
            ++detected;
        }
    }
    // Guards the test itself: if no round hit anything that matters, the loop would prove nothing.
    EXPECT_GT(detected, 0);
}
