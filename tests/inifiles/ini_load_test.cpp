// Loading a file with TIniFile::New and looking values up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ini_test_support.h"
#include "inifiles/ini_loader.h"
#include "inifiles/tinifile.h"
#include "platform/platform.h"

namespace inifiles {
namespace {

using testing::loadText;
using testing::ScratchDir;
using Strings = std::vector<std::string>;

// One row of the lookup table. The bytes of file are written as they stand, then section and key
// are looked up with kDefault as the fallback; what only names the row in a failure message.
struct LookupCase {
    const char* what;
    std::string file;
    std::string section;
    std::string key;
    std::string expected;  // "<default>" when the default must come back
};

// No row's file holds this text, so getting it back means nothing was found. An empty result means
// something else: the key is there and its value is empty.
constexpr const char* kDefault = "<default>";

// Each row pins one parsing rule, so a change in the loader shows up as one named row. Only spaces
// are cut before = and at the end of a value, while tabs are also cut after =: "K=\t v\t " gives
// "v\t". The rows with [ and { or @ and ` use pairs that lie 32 apart in ASCII, just as A and a
// do, so a fold that shifted more than the letters would make them equal and fail.
const LookupCase kLookups[] = {
    {"header in capitals, key in lower case, spaces around = and after the value",
     "[GETENV]\r\nsync_diretorio_da_central  =  c:\\central\\   \r\n", "getenv", "SYNC_DIRETORIO_DA_CENTRAL",
     "c:\\central\\"},
    {"space after [ names another section", "[ getenv]\r\nK=v\r\n", "getenv", "K", kDefault},
    {"space before ] names another section", "[getenv ]\r\nK=v\r\n", "getenv", "K", kDefault},
    {"indented header is a key line", " [getenv]\r\nK=v\r\n", "getenv", "K", kDefault},
    {"tab before = stays in the key", "[getenv]\r\nK\t=v\r\n", "getenv", "K", kDefault},
    {"the key with its tab is found", "[getenv]\r\nK\t=v\r\n", "getenv", "K\t", "v"},
    {"tab after = is removed, a trailing tab stays", "[getenv]\r\nK=\t v\t \r\n", "getenv", "K", "v\t"},
    {"only the first section of a name is searched", "[getenv]\r\nA=1\r\n[getenv]\r\nK=v\r\n", "getenv", "K",
     kDefault},
    {"nothing after =: empty text", "[getenv]\r\nK=\r\n", "getenv", "K", ""},
    {"key alone on its line: empty text", "[getenv]\r\nK\r\n", "getenv", "K", ""},
    {"key above every header: not in getenv", "K=v\r\n[getenv]\r\n", "getenv", "K", kDefault},
    {"key above every header: found with a blank section", "K=v\r\n[getenv]\r\n", "", "K", "v"},
    {"blank section means the top level also when it is spaces", "K=v\r\n", " \t", "K", "v"},
    {"top-level key named getenv does not hide the section", "getenv=top\r\n[getenv]\r\nK=v\r\n", "getenv", "K",
     "v"},
    {"value holding =", "[getenv]\r\nK = a=b = c \r\n", "getenv", "K", "a=b = c"},
    {"last line without a line break", "[getenv]\r\nK=v", "getenv", "K", "v"},
    {"CR alone ends lines", "[getenv]\rK=v\r", "getenv", "K", "v"},
    {"LF-only line ends make one line", "[getenv]\nK=v\n", "getenv", "K", kDefault},
    {"header without ]: the rest of the line", "[getenv\r\nK=v\r\n", "getenv", "K", "v"},
    {"text after ] is ignored", "[getenv] ; remark\r\nK=v\r\n", "getenv", "K", "v"},
    {"quotes and remarks belong to the value", "[getenv]\r\nK=\"v\" ; note\r\n", "getenv", "K", "\"v\" ; note"},
    {"[] is not the top level", "[]\r\nK=v\r\n", "", "K", kDefault},
    {"first of duplicate keys wins", "[getenv]\r\nk=1\r\nK=2\r\n", "getenv", "K", "1"},
    {"comments are passed over", "[getenv]\r\n;K=c\r\nK=v\r\n", "getenv", "K", "v"},
    {"every letter folds, Z included", "[XYZ]\r\nABCDEFGHIJKLMNOPQRSTUVWXYZ=v\r\n", "xyz",
     "abcdefghijklmnopqrstuvwxyz", "v"},
    {"case folding is A-Z only: [ and { differ", "[getenv]\r\nA[=v\r\n", "getenv", "a{", kDefault},
    {"case folding is A-Z only: @ and ` differ", "[g@]\r\nK=v\r\n", "G`", "K", kDefault},
    {"no trimming in a comparison", "[getenv]\r\nK=v\r\n", "getenv", " K", kDefault},
};

// Every row is written over the same t.ini, which works because writeBytes truncates and New reads
// the file afresh for each row.
TEST(IniLoad, Lookups) {
    ScratchDir dir;
    for (const LookupCase& c : kLookups) {
        SCOPED_TRACE(c.what);
        auto ini = loadText(dir, c.file);
        // A null object ends the whole loop here, because the next line dereferences it.
        ASSERT_TRUE(ini);
        EXPECT_EQ(ini->ReadString(c.section, c.key, kDefault), c.expected);
    }
}

// One leading space is enough to stop [ or ; from being special. Such a line has no =, so all of
// it, space included, becomes a key. The line ";d" starts in the first column, so it is a comment
// and is absent from the keys of s.
TEST(IniLoad, IndentedHeaderAndCommentAreKeyLinesWithTheWholeLineAsKey) {
    ScratchDir dir;
    auto ini = loadText(dir, " [getenv]\r\n ;note\r\n[s]\r\n ;c\r\n;d\r\n");
    EXPECT_EQ(ini->ReadSection(""), (Strings{" [getenv]", " ;note"}));
    EXPECT_EQ(ini->ReadSection("s"), (Strings{" ;c"}));
    EXPECT_EQ(ini->ReadSections(), (Strings{"s"}));
}

// Empty lines and lines of blanks leave no item. The second [S] is kept as a section of its own
// rather than merged into the first, and [] is a section with an empty name, so ReadSections
// reports S twice and then "".
TEST(IniLoad, ItemsKeepFileOrderAndKind) {
    ScratchDir dir;
    auto ini = loadText(dir, ";top\r\n\r\n  \t\r\nA = 1\r\n[S]\r\n;c\r\nk=v\r\n[S]\r\n[]\r\n");
    const std::vector<IniItem> expected = {
        IniComment{";top"},
        IniKey{"A", "1"},
        IniSection{"S", {IniComment{";c"}, IniKey{"k", "v"}}},
        IniSection{"S", {}},
        IniSection{"", {}},
    };
    EXPECT_EQ(ini->Contents, expected);
    EXPECT_EQ(ini->ReadSections(), (Strings{"S", "S", ""}));
}

// LF does not end a line, so the whole file is one line that starts with [. The name stops at the
// first ] and everything after it, K=v and L=w included, is ignored.
TEST(IniLoad, LfOnlyFileIsOneSectionWithoutEntries) {
    ScratchDir dir;
    auto ini = loadText(dir, "[getenv]\nK=v\nL=w\n");
    EXPECT_EQ(ini->Contents, (std::vector<IniItem>{IniSection{"getenv", {}}}));
}

// The line is split at its first =, so A gets all the rest. The LFs are dropped from the value and
// the second = stays: "1\nB=2\n" reads back as "1B=2".
TEST(IniLoad, LfOnlyLineWithoutHeaderIsOneKeyLine) {
    ScratchDir dir;
    auto ini = loadText(dir, "A=1\nB=2\n");
    EXPECT_EQ(ini->ReadString("", "A", kDefault), "1B=2");
}

// The body used by the block tests: sections, comments, a value longer than a
// block, and CR LF pairs everywhere.
std::string blockTestBody() {
    std::string body = "[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL = c:\\marzel\\ \r\n;comment\r\n";
    // 300 bytes are more than one 256-byte block, so this value crosses a block boundary wherever
    // it starts.
    body += "LONG=" + std::string(300, 'x') + "\r\n";
    body += "[second]\r\nalone\r\n";
    for (int i = 0; i < 20; ++i) body += "key" + std::to_string(i) + "=value " + std::to_string(i) + "\r\n";
    body += "last=line";  // no line break at the end
    return body;
}

// The same lines after a padding comment of every length from 1 to 300 bytes:
// every line, and every CR LF pair, comes to lie across a 256-byte boundary
// somewhere, and some files are exact multiples of 256 bytes.
TEST(IniLoad, BlockBoundariesDoNotChangeTheResult) {
    ScratchDir dir;
    const std::string body = blockTestBody();
    auto reference = loadText(dir, body, "reference.ini");
    // The reference is checked by itself first. Without this, a loader that was wrong in the same
    // way for every padding would still pass the comparisons below.
    ASSERT_EQ(reference->ReadString("getenv", "LONG", kDefault), std::string(300, 'x'));
    ASSERT_EQ(reference->ReadString("second", "last", kDefault), "line");

    int exactMultiples = 0;
    for (std::size_t pad = 1; pad <= 300; ++pad) {
        // The semicolon counts towards pad, so the comment is exactly pad bytes long and the body
        // starts at offset pad + 2.
        const std::string file = ";" + std::string(pad - 1, 'p') + "\r\n" + body;
        // The 300 file sizes are consecutive and therefore cover every remainder modulo 256, so at
        // least one is an exact multiple. The check after the loop confirms it.
        if (file.size() % 256 == 0) ++exactMultiples;
        auto ini = loadText(dir, file);
        ASSERT_FALSE(ini->Contents.empty());
        // The comment item keeps its semicolon but not its CR LF, hence the first pad bytes of the
        // file.
        EXPECT_EQ(ini->Contents.front(), IniItem(IniComment{file.substr(0, pad)})) << "pad " << pad;
        const std::vector<IniItem> rest(ini->Contents.begin() + 1, ini->Contents.end());
        EXPECT_EQ(rest, reference->Contents) << "pad " << pad;
    }
    EXPECT_GT(exactMultiples, 0);
}

// The loader itself, fed the same bytes cut into two blocks at every place.
TEST(IniLoad, LoaderGivesTheSameItemsForEveryCut) {
    // A mix of the awkward spots: a top-level key, CR LF pairs, an empty line, a header without ]
    // and a last line without a break, which only finish can complete.
    const std::string bytes = "top=1\r\n[a]\r\nk = v\r\n;c\r\n\r\n[b\r\nz";
    ini::IniLoader whole;
    whole.feed(bytes);
    const std::vector<IniItem> expected = whole.finish();
    // The three are the key top and the sections a and b; the other entries sit inside their
    // sections. Checking the count keeps an empty result from being compared with itself.
    ASSERT_EQ(expected.size(), 3u);
    // Both ends are included, so the first block is empty at cut 0 and the second at the last cut.
    // Cuts between CR and LF must not produce an extra line.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ini::IniLoader loader;
        loader.feed(std::string_view(bytes).substr(0, cut));
        loader.feed(std::string_view(bytes).substr(cut));
        EXPECT_EQ(loader.finish(), expected) << "cut " << cut;
    }
}

TEST(IniNew, BlankNameWritesTheMessageAndGivesNoObject) {
    for (const char* name : {"", " \t\r\n"}) {
        // The capture has to start before New runs, and a new one for each name keeps the two
        // messages apart.
        testing::StderrCapture capture;
        auto ini = TIniFile::New(name);
        EXPECT_EQ(capture.text(), "No filename passed to TIniFile():New()");
        EXPECT_FALSE(ini);
    }
}

TEST(IniNew, MissingFileIsCreatedEmptyAndStays) {
    ScratchDir dir;
    const std::string path = dir.file("new.ini");
    auto ini = TIniFile::New(path);
    ASSERT_TRUE(ini);
    EXPECT_EQ(ini->FileName, path);
    EXPECT_TRUE(ini->Contents.empty());
    EXPECT_TRUE(testing::exists(path));
    EXPECT_EQ(testing::readBytes(path), "");
}

// The odd spacing is deliberate: a loader that wrote its parsed form back would change these
// bytes.
TEST(IniNew, ExistingFileIsLeftUnchanged) {
    ScratchDir dir;
    const std::string bytes = "[getenv]\r\n  K = v \r\n";
    auto ini = loadText(dir, bytes);
    EXPECT_EQ(ini->ReadString("getenv", "K", kDefault), "v");
    EXPECT_EQ(testing::readBytes(dir.file("t.ini")), bytes);
}

TEST(IniNew, UnopenableNameGivesEmptyContentsQuietly) {
    ScratchDir dir;
    testing::StderrCapture capture;
    // A directory of that name, and a name in a missing directory.
    auto onDirectory = TIniFile::New(dir.path());
    auto inMissingDir = TIniFile::New(dir.file("missing/x.ini"));
    EXPECT_EQ(capture.text(), "");
    ASSERT_TRUE(onDirectory);
    ASSERT_TRUE(inMissingDir);
    EXPECT_TRUE(onDirectory->Contents.empty());
    EXPECT_TRUE(inMissingDir->Contents.empty());
    // A missing file is created, but a missing directory on the way to it is not.
    EXPECT_FALSE(testing::exists(dir.file("missing")));
}

TEST(IniNew, FileHeldExclusivelyElsewhereGivesEmptyContentsAndStaysIntact) {
    ScratchDir dir;
    const std::string path = dir.file("held.ini");
    const std::string bytes = "[getenv]\r\nK=v\r\n";
    testing::writeBytes(path, bytes);
    // The holder is in this same process, so the test relies on sharing modes applying between two
    // opens of one process.
    platform::Result<platform::File> holder = platform::File::open(path, platform::Share::Exclusive, false);
    ASSERT_TRUE(holder.ok());
    testing::StderrCapture capture;
    auto ini = TIniFile::New(path);
    EXPECT_EQ(capture.text(), "");
    ASSERT_TRUE(ini);
    EXPECT_TRUE(ini->Contents.empty());
    ASSERT_TRUE(holder->close().ok());
    // New creates files that are missing. A refused open must not be taken for a missing file, or
    // the holder's data could be truncated.
    EXPECT_EQ(testing::readBytes(path), bytes);
}

}  // namespace
}  // namespace inifiles
