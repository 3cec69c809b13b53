// Windows-style names: "\" as separator and letter case resolved against the disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "test_dir.h"

namespace {

std::string backslashed(std::string s) {
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

TEST(NativePath, BackslashBecomesSlashOnlyThere) {
    EXPECT_EQ(platform::nativePath("tmp\\_mov").valueOr("?"), "tmp/_mov");
    EXPECT_EQ(platform::nativePath("c:\\marzel\\se_prdlj.dbf").valueOr("?"), "c:/marzel/se_prdlj.dbf");
    EXPECT_EQ(platform::nativePath("mem:_mov").valueOr("?"), "mem:_mov");
    EXPECT_EQ(platform::nativePath("").valueOr("?"), "");
}

TEST(NativePath, ResolvesEachComponentByLetterCase) {
    TestDir dir;
    dir.write("Loja01/SE_PROD.DBF", "x");
    // Asked for with other letter case and Windows separators.
    EXPECT_EQ(platform::nativePath(backslashed(dir.path()) + "\\loja01\\se_prod.dbf").valueOr("?"),
              dir / "Loja01/SE_PROD.DBF");
    // A trailing separator (directories are used as prefixes) is kept.
    EXPECT_EQ(platform::nativePath(dir / "LOJA01/").valueOr("?"), dir / "Loja01/");
    // A missing component keeps itself and everything after it as given.
    EXPECT_EQ(platform::nativePath(dir / "LOJA01/Missing/Se_Prod.dbf").valueOr("?"),
              dir / "Loja01/Missing/Se_Prod.dbf");
}

TEST(NativePath, ExactNameWinsOverOtherLetterCase) {
    TestDir dir;
    dir.write("data.txt", "lower");
    dir.write("DATA.txt", "upper");
    EXPECT_EQ(platform::nativePath(dir / "DATA.txt").valueOr("?"), dir / "DATA.txt");
    EXPECT_EQ(platform::nativePath(dir / "data.txt").valueOr("?"), dir / "data.txt");
    // No exact match: the first in byte order, whatever the directory order.
    EXPECT_EQ(platform::nativePath(dir / "Data.TXT").valueOr("?"), dir / "DATA.txt");
}

TEST(NativePath, RelativeNamesResolveAgainstTheWorkingDirectory) {
    TestDir dir;
    dir.write("Tmp/_MOV.dbf", "x");
    const std::string before = platform::workingDirectory().valueOr("");
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(platform::workingDirectory().valueOr(""), dir.path());
    EXPECT_EQ(platform::nativePath("tmp\\_mov.dbf").valueOr("?"), "Tmp/_MOV.dbf");
    EXPECT_TRUE(platform::fileExists("TMP\\_mov.DBF").valueOr(false));
    EXPECT_EQ(platform::readWholeFile("tmp\\_mov.dbf").valueOr(""), "x");
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(NativePath, CreatingKeepsTheFileNameButResolvesTheDirectory) {
    TestDir dir;
    dir.write("Store/OLD.sync", "old");
    ASSERT_TRUE(platform::writeWholeFile(dir / "STORE/new.sync", "new").ok());
    EXPECT_EQ(dir.read("Store/new.sync"), "new");

    // File::create does not reuse an entry that differs in letter case.
    platform::Result<platform::File> f = platform::File::create(dir / "store/old.sync", platform::Share::Exclusive);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f->path(), dir / "Store/old.sync");
    ASSERT_TRUE(f->close().ok());
    EXPECT_EQ(dir.read("Store/OLD.sync"), "old");
}

}  // namespace
