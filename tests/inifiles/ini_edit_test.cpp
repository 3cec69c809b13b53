// Editing TIniFile contents in memory, the typed values, and UpdateFile.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ini_test_support.h"
#include "inifiles/ini_text.h"
#include "inifiles/tinifile.h"

namespace inifiles {
namespace {

using testing::loadText;
using testing::ScratchDir;
using Strings = std::vector<std::string>;

// Each new top-level key goes in ahead of the existing ones, so the second write lands before the
// first. A section name of just a space addresses the same top-level keys as an empty one.
TEST(IniWrite, BlankSectionInsertsNewKeysAtTheFront) {
    ScratchDir dir;
    auto ini = loadText(dir, ";c\r\n[s]\r\nk=v\r\n");
    ini->WriteString("", "first", "1");
    ini->WriteString("", "second", "2");
    ini->WriteString(" ", "FIRST", "one");  // replaces, keeps the stored key
    EXPECT_EQ(ini->ReadSection(""), (Strings{"second", "first"}));
    EXPECT_EQ(ini->ReadString("", "first", "-"), "one");
    ini->UpdateFile();
    // The untouched comment now follows the inserted keys. The extra CRLF at the end is the blank
    // line that closes a section when the file is written.
    EXPECT_EQ(testing::readBytes(ini->FileName), "second=2\r\nfirst=one\r\n;c\r\n[s]\r\nk=v\r\n\r\n");
}

TEST(IniWrite, SectionKeysAreReplacedOrAppendedAndSectionsAdded) {
    ScratchDir dir;
    auto ini = loadText(dir, "[S]\r\nKey=1\r\nkey=2\r\n[s]\r\nx=3\r\n");
    // The name is matched without regard to case, so "KEY" hits "Key" and changes only its value.
    // The duplicate "key" and the second section "[s]" stay as they were, which the comparison of
    // the whole Contents below confirms.
    ini->WriteString("s", "KEY", "new");   // first section, first key of that name
    ini->WriteString("S", "added", "a");   // appended to the first section
    ini->WriteString("T", "k", "t");       // a new section at the end
    const std::vector<IniItem> expected = {
        IniSection{"S", {IniKey{"Key", "new"}, IniKey{"key", "2"}, IniKey{"added", "a"}}},
        IniSection{"s", {IniKey{"x", "3"}}},
        IniSection{"T", {IniKey{"k", "t"}}},
    };
    EXPECT_EQ(ini->Contents, expected);
}

TEST(IniWrite, BlankKeyIsRefusedWithTheMessage) {
    ScratchDir dir;
    auto ini = loadText(dir, "[s]\r\nk=v\r\n");
    const auto before = ini->Contents;
    // The capture has to stand before the writes. The message carries no line end, so three
    // refusals give the text three times in a row. Tabs and line breaks alone count as a blank key
    // too, whichever section is named.
    testing::StderrCapture capture;
    ini->WriteString("s", "", "x");
    ini->WriteNumber("s", " \t", 1);
    ini->WriteBool("", "\r\n", true);
    EXPECT_EQ(capture.text(), "Must specify an identifier"
                              "Must specify an identifier"
                              "Must specify an identifier");
    EXPECT_EQ(ini->Contents, before);
}

TEST(IniText, NumberTextIsPlainDecimalAndReadsBack) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0, "0"}, {-0.0, "0"}, {5, "5"}, {-3, "-3"}, {0.1, "0.1"}, {-2.5, "-2.5"},
        {1e20, "100000000000000000000"}, {1e-7, "0.0000001"}, {1.0 / 3, "0.3333333333333333"},
        {123456789.125, "123456789.125"}, {NAN, "0"}, {INFINITY, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ini::numberText(c.value), c.text);
        // NAN and INFINITY are written as "0" and cannot read back as themselves, so they are left
        // out. -0.0 passes although its text is "0", because the two zeros compare equal.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(ini::parseNumber(c.text), c.value);
        }
    }
}

TEST(IniText, ParseNumber) {
    // Parsing stops at the first character that cannot continue the number: "1.2.3" gives 1.2, and
    // "1e5" gives 1 because exponents are not read. Leading spaces and tabs are skipped but a
    // carriage return is not, and a sign must touch its digits, so "\r12" and "- 3" give 0.
    const struct {
        const char* text;
        double value;
    } cases[] = {
        {" \t-3.5abc", -3.5}, {"+2", 2}, {"1.2.3", 1.2}, {".5", 0.5}, {"5.", 5}, {"-.25", -0.25},
        {"12 34", 12}, {"1e5", 1}, {"abc", 0}, {"", 0}, {"-", 0}, {".", 0}, {"- 3", 0},
        {"\r12", 0}, {"007", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ini::parseNumber(c.text), c.value);
    }
    // Four hundred nines exceed the largest double (about 1.8e308) and give HUGE_VAL. The next
    // value, 1e-401, lies below the smallest subnormal and gives 0.
    EXPECT_EQ(ini::parseNumber(std::string(400, '9')), HUGE_VAL);
    EXPECT_EQ(ini::parseNumber("0." + std::string(400, '0') + "1"), 0);
}

TEST(IniTyped, NumbersThroughTheFile) {
    ScratchDir dir;
    auto ini = loadText(dir, "[n]\r\na = \t-12.5xyz\r\nb=\r\n");
    EXPECT_EQ(ini->ReadNumber("n", "a", 7), -12.5);
    EXPECT_EQ(ini->ReadNumber("n", "b", 7), 0);       // present but empty: not the default
    EXPECT_EQ(ini->ReadNumber("n", "c", 0.1), 0.1);   // missing: the default
    ini->WriteNumber("n", "c", 1.0 / 3);
    ini->WriteNumber("n", "d", -42);
    EXPECT_EQ(ini->ReadString("n", "c", ""), "0.3333333333333333");
    EXPECT_EQ(ini->ReadString("n", "d", ""), "-42");
    // Exact equality is meant here: the sixteen digits written are enough to get the same double
    // back.
    EXPECT_EQ(ini->ReadNumber("n", "c", 0), 1.0 / 3);
}

TEST(IniTyped, Dates) {
    ScratchDir dir;
    // Only the first eight characters count, so the text after 20240229 is ignored. 2023 has no 29
    // February, and "2024022" is one digit short. A key that is present but holds no valid date
    // reads as the empty date; the fallback is for a missing key.
    auto ini = loadText(dir, "[d]\r\nok=20240229 and more\r\nbad=20230229\r\nshort=2024022\r\nempty=\r\n");
    const base::Date fallback = base::makeDate(1999, 12, 31);
    EXPECT_EQ(ini->ReadDate("d", "ok", fallback), base::makeDate(2024, 2, 29));
    EXPECT_EQ(ini->ReadDate("d", "bad", fallback), base::Date{});
    EXPECT_EQ(ini->ReadDate("d", "short", fallback), base::Date{});
    EXPECT_EQ(ini->ReadDate("d", "empty", fallback), base::Date{});
    EXPECT_EQ(ini->ReadDate("d", "missing", fallback), fallback);
    ini->WriteDate("d", "new", base::makeDate(2025, 1, 2));
    ini->WriteDate("d", "none", base::Date{});
    EXPECT_EQ(ini->ReadString("d", "new", ""), "20250102");
    // An empty date is stored as eight spaces, so the key exists and reads back as empty instead
    // of as the fallback.
    EXPECT_EQ(ini->ReadString("d", "none", ""), "        ");
    EXPECT_EQ(ini->ReadDate("d", "none", fallback), base::Date{});
}

TEST(IniTyped, Booleans) {
    ScratchDir dir;
    auto ini = loadText(dir, "[b]\r\nlower=.t.\r\nupper=.T.\r\nother=yes\r\n");
    // For the keys that are present, the default is the opposite of the expected result, so
    // falling back to it would fail the test. Only lowercase ".t." is true.
    EXPECT_TRUE(ini->ReadBool("b", "lower", false));
    EXPECT_FALSE(ini->ReadBool("b", "upper", true));
    EXPECT_FALSE(ini->ReadBool("b", "other", true));
    EXPECT_TRUE(ini->ReadBool("b", "missing", true));
    ini->WriteBool("b", "lower", false);
    ini->WriteBool("b", "new", true);
    EXPECT_EQ(ini->ReadString("b", "lower", ""), ".f.");
    EXPECT_EQ(ini->ReadString("b", "new", ""), ".t.");
}

TEST(IniComment, ReplacesTheFirstMatchingTextOrAppends) {
    ScratchDir dir;
    auto ini = loadText(dir, "[s]\r\nk=;NOTE: in a value\r\n;note: old\r\n[]\r\n");
    // The search ignores case and looks in key values as well as comments, in file order. "Note"
    // is therefore found in the value of k, and the later ";note: old" stays.
    ini->WriteComment("S", "Note", ";note: new");  // the key entry's value comes first
    ini->WriteComment("s", "other", ";other: added");
    ini->WriteComment("missing", "x", ";x: lost");
    ini->WriteComment("", "top", ";top: in []");   // only the "[]" section
    const std::vector<IniItem> expected = {
        IniSection{"s", {IniKey{"k", ";note: new"}, IniComment{";note: old"}, IniComment{";other: added"}}},
        IniSection{"", {IniComment{";top: in []"}}},
    };
    EXPECT_EQ(ini->Contents, expected);
}

TEST(IniComment, BlankNameWithoutEmptySectionChangesNothing) {
    ScratchDir dir;
    // The top-level ";c" would match the name, but a blank section name means a "[]" section here,
    // and this file has none.
    auto ini = loadText(dir, ";c\r\nk=v\r\n[s]\r\n");
    const auto before = ini->Contents;
    ini->WriteComment("", "c", ";c: x");
    EXPECT_EQ(ini->Contents, before);
}

TEST(IniSections, ReadSectionAndReadSections) {
    ScratchDir dir;
    // A blank name reads the top-level keys, not those under "[]", so "e" is not listed. "A" finds
    // "[a]" first, and "k2" counts as a key without an equals sign.
    auto ini = loadText(dir, "top=1\r\n;c\r\n[a]\r\nk1=1\r\n;skip\r\nk2\r\n[A]\r\nother=1\r\n[]\r\ne=1\r\n");
    EXPECT_EQ(ini->ReadSection(""), (Strings{"top"}));
    EXPECT_EQ(ini->ReadSection("A"), (Strings{"k1", "k2"}));
    EXPECT_EQ(ini->ReadSection("missing"), Strings{});
    EXPECT_EQ(ini->ReadSections(), (Strings{"a", "A", ""}));
}

TEST(IniDelete, DeleteKey) {
    ScratchDir dir;
    auto ini = loadText(dir, "k=top\r\n[s]\r\nk=1\r\nK=2\r\n[]\r\nk=empty\r\n");
    const auto before = ini->Contents;
    ini->DeleteKey("s", "absent");
    ini->DeleteKey("absent", "k");
    EXPECT_EQ(ini->Contents, before);

    ini->DeleteKey("S", "K");  // the first of the two
    EXPECT_EQ(ini->ReadString("s", "k", "-"), "2");
    // Deleting and reading treat a blank section name differently, so the top-level k is still
    // readable afterwards.
    ini->DeleteKey("", "k");   // the "[]" section, never the top-level key
    EXPECT_EQ(ini->ReadString("", "k", "-"), "top");
    EXPECT_EQ(ini->ReadSection(""), (Strings{"k"}));
    // The section itself remains, with no entries.
    EXPECT_EQ(std::get<IniSection>(ini->Contents.back()).entries.size(), 0u);
}

TEST(IniDelete, EraseSection) {
    ScratchDir dir;
    auto ini = loadText(dir, "a=1\r\n;c\r\nb=2\r\n[s]\r\nk=1\r\n[S]\r\nk=2\r\n");
    ini->EraseSection("S");  // only the first of that name
    EXPECT_EQ(ini->ReadString("s", "k", "-"), "2");
    // The comment between the two erased keys survives.
    ini->EraseSection("");   // top-level keys only
    const std::vector<IniItem> expected = {IniComment{";c"}, IniSection{"S", {IniKey{"k", "2"}}}};
    EXPECT_EQ(ini->Contents, expected);
}

TEST(IniUpdateFile, RewritesInTheCanonicalFormAndReadsBackTheSame) {
    ScratchDir dir;
    // The last part has no CRLF, so it is taken as one header line: the section S3 is kept and "x
    // = 1" is dropped.
    auto ini = loadText(dir,
                        "; top\r\n\r\n  a =  1  \r\n[S1]\r\n\r\n   k   = v w \r\n;c\r\nlonely\r\n\r\n"
                        "[S2]\r\n[S3]\n\nx = 1");  // LF-only tail: one header line
    ini->UpdateFile();
    const std::string expected =
        "; top\r\na=1\r\n"
        "[S1]\r\nk=v w\r\n;c\r\nlonely=\r\n\r\n"
        "[S2]\r\n\r\n"
        "[S3]\r\n\r\n";
    EXPECT_EQ(testing::readBytes(ini->FileName), expected);
    auto again = TIniFile::New(ini->FileName);
    EXPECT_EQ(again->Contents, ini->Contents);
}

TEST(IniUpdateFile, ReplacesLongerContentAndEndsWithTopLevelKey) {
    ScratchDir dir;
    auto ini = loadText(dir, std::string(1000, ';') + "\r\n");
    // The new content is 5 bytes against 1002 in the file, so any old tail left behind would show
    // in the comparison.
    ini->Contents = {IniKey{"k", "v"}};
    ini->UpdateFile();
    EXPECT_EQ(testing::readBytes(ini->FileName), "k=v\r\n");
}

TEST(IniUpdateFile, UncreatableFileIsLeftQuietly) {
    ScratchDir dir;
    // The parent directory does not exist, so the file cannot be created. The update must neither
    // report this nor create the directory, and the contents in memory must stay.
    auto ini = TIniFile::New(dir.file("nodir/x.ini"));
    ini->WriteString("s", "k", "v");
    const auto before = ini->Contents;
    testing::StderrCapture capture;
    ini->UpdateFile();
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(ini->Contents, before);
    EXPECT_FALSE(testing::exists(dir.file("nodir")));
}

}  // namespace
}  // namespace inifiles
