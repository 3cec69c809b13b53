// XGETENV is the only test in this executable that calls it: its settings
// object is created once per process.
#include <gtest/gtest.h>

#include <filesystem>

#include "ini_test_support.h"
#include "inifiles/tinifile.h"

namespace zova {
namespace {

TEST(Xgetenv, CreatesTheSettingsFileAndIsNeverReloaded) {
    testing::ScratchDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());

    EXPECT_EQ(XGETENV("SYNC_DIRETORIO_DA_CENTRAL", "c:\\marzel\\"), "c:\\marzel\\");
    const std::string settings = dir.file("quib_getenv.ini");
    EXPECT_TRUE(testing::exists(settings));
    EXPECT_EQ(testing::readBytes(settings), "");

    // A value written afterwards is not seen: the file was read once.
    testing::writeBytes(settings, "[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL=d:\\central\\\r\n");
    EXPECT_EQ(XGETENV("SYNC_DIRETORIO_DA_CENTRAL", "c:\\marzel\\"), "c:\\marzel\\");

    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace zova
