// Cross-checks with independent programs: an index written by a Python writer
// made from the format description is read and maintained here, and Perl
// XBase (libdbd-xbase-perl) walks trees this layer built and maintained.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "cdx_support.h"

using namespace dbfcdx;
using namespace cdxtest;

namespace {

using Entry = std::pair<std::string, uint32_t>;

// One TAG block of the writer's expectation file. The entries keep the order of their lines,
// because the test compares them directly with a walk of the tag.
struct ExpectedTag {
    std::string name, keyText, forText;
    uint32_t header = 0;
    int keyLength = 0;
    int options = 0;
    std::vector<Entry> entries;
};

// Takes two digits per byte, so "4142" gives "AB"; a last odd digit is ignored. Hex lets keys with
// blanks or zero bytes pass through the blank-separated text.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// A TAG line must come before the first key line, since each key goes to tags.back(). A file that
// can't be opened gives an empty list, which the caller's check of the tag count catches.
std::vector<ExpectedTag> readExpected(const std::string& path) {
    std::vector<ExpectedTag> tags;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line) && line != "END") {
        std::istringstream ls(line);
        if (line.starts_with("TAG ")) {
            ExpectedTag t;
            std::string word, texts;
            ls >> word >> t.name >> t.header >> t.keyLength >> t.options;
            // The rest of the line is read whole because the expressions may contain blanks. The
            // first '|' parts key from condition, so "name|" means no condition.
            std::getline(ls >> std::ws, texts);
            t.keyText = texts.substr(0, texts.find('|'));
            t.forText = texts.substr(texts.find('|') + 1);
            tags.push_back(t);
        } else {
            std::string hex;
            uint32_t recno = 0;
            ls >> hex >> recno;
            tags.back().entries.emplace_back(fromHex(hex), recno);
        }
    }
    return tags;
}

int run(const std::string& command) { return std::system(command.c_str()); }

// "key|recno" lines from Perl XBase.
std::vector<std::string> perlDump(const std::string& cdx, const std::string& tag, const std::string& type,
                                  const std::string& out) {
    // The paths stand in quotes because a temporary directory may have blanks in its name; tag and
    // type go in bare and must be single words.
    const std::string cmd = "perl " ZOVA_SOURCE_DIR "/tools/cdx_perl_dump.pl '" + cdx + "' " + tag + " " + type +
                            " > '" + out + "'";
    EXPECT_EQ(run(cmd), 0) << cmd;
    std::vector<std::string> lines;
    std::ifstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The number a numeric key stands for, printed as Perl prints numbers.
std::string numericText(const std::string& key) {
    uint64_t bits = 0;
    for (char c : key) bits = (bits << 8) | uint8_t(c);
    // Undoes the key encoding: a set top bit marks zero or a positive number and is cleared,
    // otherwise all bits are inverted. BF F0 00.. becomes 3F F0 00.., which is 1, and 40 0F FF..
    // becomes BF F0 00.., which is -1.
    bits = (bits & (uint64_t(1) << 63)) ? bits & ~(uint64_t(1) << 63) : ~bits;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", std::bit_cast<double>(bits));
    return buf;
}

std::vector<std::string> asPerlLines(const std::vector<Entry>& entries, bool numeric) {
    std::vector<std::string> lines;
    for (const auto& [k, r] : entries) lines.push_back((numeric ? numericText(k) : rtrim(k)) + "|" + std::to_string(r));
    return lines;
}

// Makes every change in both the index and the model, under one write lock. About two of three
// operations insert, so the tag grows. An entry drawn twice stays single in the set, so a later
// expectModel also demands that the index holds it once.
void randomUpkeep(CdxFile& f, int tag, std::set<Entry>& model, std::mt19937& rng, int ops,
                  const std::function<std::string()>& makeKey) {
    f.lockWrite();
    for (int i = 0; i < ops; ++i) {
        if (rng() % 3 != 0 || model.empty()) {
            // Numbers up to 70000 pass 16 bits, and the 20000000 added at every fiftieth step
            // passes 24 bits (16777216), so small and very wide record numbers meet in one tree.
            Entry e(makeKey(), 1 + rng() % 70000 + (i % 50 == 0 ? 20000000 : 0));
            f.insertKey(tag, e.first, e.second);
            model.insert(e);
        } else {
            // The branch above takes an empty model, so the modulo never divides by zero here.
            auto it = std::next(model.begin(), std::ptrdiff_t(rng() % model.size()));
            EXPECT_TRUE(f.removeKey(tag, it->first, it->second));
            model.erase(it);
        }
    }
    f.unlock();
}

void expectModel(CdxFile& f, int tag, const std::set<Entry>& model) {
    std::vector<Entry> entries;
    const auto problems = f.checkTag(tag, &entries);
    EXPECT_TRUE(problems.empty()) << problems.front();
    // The set sorts by key, comparing bytes as unsigned, then by record number. That is the order
    // the tag must have, so the comparison checks order as well as content.
    EXPECT_EQ(entries, std::vector<Entry>(model.begin(), model.end()));
}

}  // namespace

TEST(CdxInterop, FileOfTheIndependentWriterIsReadAndMaintained) {
    ScratchDir dir;
    ASSERT_EQ(run("python3 " ZOVA_SOURCE_DIR "/tools/cdx_independent_writer.py '" + dir.file("") + "'"), 0);
    const std::vector<ExpectedTag> expected = readExpected(dir.file("indep.expected"));
    ASSERT_EQ(expected.size(), 3u);
    const std::string path = dir.file("indep.cdx");
    std::vector<std::set<Entry>> models;
    {
        auto f = openIndex(path, platform::Share::Shared);
        ASSERT_EQ(f->tagCount(), 3);
        for (int i = 0; i < 3; ++i) {
            const ExpectedTag& e = expected[size_t(i)];
            SCOPED_TRACE(e.name);
            EXPECT_EQ(f->tag(i).name, e.name);
            EXPECT_EQ(f->tag(i).headerOffset, e.header);
            EXPECT_EQ(f->tag(i).keyLength, e.keyLength);
            EXPECT_EQ(f->tag(i).options, e.options);
            EXPECT_EQ(f->tag(i).keyText, e.keyText);
            EXPECT_EQ(f->tag(i).forText, e.forText);
            // The test sets the numeric type on the opened object itself, so the second open below
            // has to set it again.
            if (e.name == "VALUE") f->tag(i).keyType = KeyType::Numeric;
            f->lockRead();
            EXPECT_EQ(walk(*f, i), e.entries);
            const auto problems = f->checkTag(i, nullptr);
            EXPECT_TRUE(problems.empty()) << problems.front();
            f->unlock();
            models.emplace_back(e.entries.begin(), e.entries.end());
        }
        EXPECT_EQ(f->findTag("name"), 1);

        CdxPosition pos;
        ASSERT_TRUE(f->seek(1, "CHARLIE", pos));
        EXPECT_TRUE(pos.key.starts_with("CHARLIE"));
        uint8_t minus2[8];
        encodeNumericKey(-1221.5, minus2);
        // The length is given because the eight bytes have no terminator. They hold -1221.5,
        // encoded as 3F 6C E9 FF FF FF FF FF.
        ASSERT_TRUE(f->seek(0, std::string(reinterpret_cast<char*>(minus2), 8), pos));
        EXPECT_EQ(pos.recno, 323u);

        std::mt19937 rng(5);
        const char* words[] = {"ALFA", "BRAVO", "KILO", "ZULU", "ECHO"};
        // Pads first and cuts afterwards, so each key has exactly 12 characters. Five words with
        // 90 numbers give at most 450 keys, so many entries share a key and differ only in record
        // number.
        auto nameKey = [&] { return (std::string(words[rng() % 5]) + " " + std::to_string(rng() % 90)).append(12, ' ').substr(0, 12); };
        auto valueKey = [&] {
            std::string k;
            // Gives -500 to 499.875 in steps of 1/8, which a double holds exactly, so rounding
            // can't blur the comparison with Perl's output.
            encodeKey(Value::number((double(rng() % 8000) - 4000) / 8), KeyType::Numeric, 8, k);
            return k;
        };
        for (int round = 0; round < 3; ++round) {
            randomUpkeep(*f, 0, models[0], rng, 400, valueKey);
            randomUpkeep(*f, 1, models[1], rng, 400, nameKey);
            randomUpkeep(*f, 2, models[2], rng, 100, nameKey);
            // All three tags are checked after each round, so that upkeep of one tag which damaged
            // another's pages would show.
            for (int i = 0; i < 3; ++i) expectModel(*f, i, models[size_t(i)]);
        }
    }
    // The first opener is gone by now, so this one has to find the result of all the upkeep in the
    // file.
    auto f = openIndex(path, platform::Share::Shared);
    f->tag(0).keyType = KeyType::Numeric;
    for (int i = 0; i < 3; ++i) expectModel(*f, i, models[size_t(i)]);
    // Perl XBase agrees on the maintained file too.
    EXPECT_EQ(perlDump(path, "NAME", "char", dir.file("name.txt")), asPerlLines({models[1].begin(), models[1].end()}, false));
    EXPECT_EQ(perlDump(path, "VALUE", "num", dir.file("value.txt")), asPerlLines({models[0].begin(), models[0].end()}, true));
}

TEST(CdxInterop, PerlXBaseWalksOurTreesInOurOrder) {
    ScratchDir dir;
    const std::string path = dir.file("ours.cdx");
    std::mt19937 rng(31);
    std::set<Entry> chars, nums;
    {
        auto f = createIndex(path, platform::Share::Shared);
        // Keys with trailing and embedded blanks of varying length, many
        // duplicates: "  1234  " is followed by "  1234 A", whose common
        // prefix runs into the first one's trailing blanks.
        const char* suffixes[] = {"", "A", " A", "  A", "AB", " "};
        // The suffixes "" and " " give the same key once padded to 10, so at most 15000 different
        // keys serve 20000 records. 1234 with " A" becomes "  1234 A  ".
        auto charKey = [&] { return numberKey(int(rng() % 3000), 6, suffixes[rng() % 6], 10); };
        auto numKey = [&] {
            std::string k;
            encodeKey(Value::number((double(rng() % 20001) - 10000) / 4), KeyType::Numeric, 8, k);
            return k;
        };
        KeyList ck(10), nk(8);
        // The lists are filled in record order with random keys, so the build has to sort them;
        // the sets hold the order expected of it.
        for (uint32_t i = 1; i <= 20000; ++i) {
            const std::string c = charKey(), n = numKey();
            ck.add(c, i);
            nk.add(n, i);
            chars.emplace(c, i);
            nums.emplace(n, i);
        }
        f->lockWrite();
        const int ct = f->buildTag("CHARS", "str(pcod,6)+x", "", KeyType::Character, 10, false, ck);
        const int nt = f->buildTag("NUMS", "value", "", KeyType::Numeric, 8, false, nk);
        f->unlock();
        randomUpkeep(*f, ct, chars, rng, 3000, charKey);
        randomUpkeep(*f, nt, nums, rng, 3000, numKey);
        expectModel(*f, ct, chars);
        expectModel(*f, nt, nums);
    }
    const std::string b = readBytes(path);
    // A new index file is 1536 bytes long, and the first tag's header is expected right there. Its
    // first four bytes lead to the root page, whose bit 2 would mark a leaf.
    EXPECT_EQ(le16(b, le32(b, 1536)) & 2, 0) << "CHARS should be a multi-level tree";
    EXPECT_EQ(perlDump(path, "CHARS", "char", dir.file("c.txt")), asPerlLines({chars.begin(), chars.end()}, false));
    EXPECT_EQ(perlDump(path, "NUMS", "num", dir.file("n.txt")), asPerlLines({nums.begin(), nums.end()}, true));
}
