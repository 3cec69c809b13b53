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
    EXPECT_EQ(platform::nativePath("tmp\\_mov"), "tmp/_mov");
    EXPECT_EQ(platform::nativePath("c:\\marzel\\se_prdlj.dbf"), "c:/marzel/se_prdlj.dbf");
    EXPECT_EQ(platform::nativePath("mem:_mov"), "mem:_mov");
    EXPECT_EQ(platform::nativePath(""), "");
}

TEST(NativePath, ResolvesEachComponentByLetterCase) {
    TestDir dir;
    dir.write("Loja01/SE_PROD.DBF", "x");
    // Asked for with other letter case and Windows separators.
    EXPECT_EQ(platform::nativePath(backslashed(dir.path()) + "\\loja01\\se_prod.dbf"), dir / "Loja01/SE_PROD.DBF");
    // A trailing separator (directories are used as prefixes) is kept.
    EXPECT_EQ(platform::nativePath(dir / "LOJA01/"), dir / "Loja01/");
    // A missing component keeps itself and everything after it as given.
    EXPECT_EQ(platform::nativePath(dir / "LOJA01/Missing/Se_Prod.dbf"), dir / "Loja01/Missing/Se_Prod.dbf");
}

TEST(NativePath, ExactNameWinsOverOtherLetterCase) {
    TestDir dir;
    dir.write("data.txt", "lower");
    dir.write("DATA.txt", "upper");
    EXPECT_EQ(platform::nativePath(dir / "DATA.txt"), dir / "DATA.txt");
    EXPECT_EQ(platform::nativePath(dir / "data.txt"), dir / "data.txt");
    // No exact match: the first in byte order, whatever the directory order.
    EXPECT_EQ(platform::nativePath(dir / "Data.TXT"), dir / "DATA.txt");
}

TEST(NativePath, RelativeNamesResolveAgainstTheWorkingDirectory) {
    TestDir dir;
    dir.write("Tmp/_MOV.dbf", "x");
    const std::string before = platform::workingDirectory();
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    EXPECT_EQ(platform::workingDirectory(), dir.path());
    EXPECT_EQ(platform::nativePath("tmp\\_mov.dbf"), "Tmp/_MOV.dbf");
    EXPECT_TRUE(platform::fileExists("TMP\\_mov.DBF"));
    EXPECT_EQ(platform::readWholeFile("tmp\\_mov.dbf"), "x");
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST(NativePath, CreatingKeepsTheFileNameButResolvesTheDirectory) {
    TestDir dir;
    dir.write("Store/OLD.sync", "old");
    ASSERT_TRUE(platform::writeWholeFile(dir / "STORE/new.sync", "new"));
    EXPECT_EQ(dir.read("Store/new.sync"), "new");

    // File::create does not reuse an entry that differs in letter case.
    platform::File f;
    int os = 0;
    ASSERT_EQ(platform::File::create(dir / "store/old.sync", platform::Share::Exclusive, f, os), platform::OpenStatus::Ok);
    EXPECT_EQ(f.path(), dir / "Store/old.sync");
    f.close();
    EXPECT_EQ(dir.read("Store/OLD.sync"), "old");
}

}  // namespace
