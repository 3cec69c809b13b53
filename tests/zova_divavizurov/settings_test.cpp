// settingValue is the only test in this executable that calls it: its settings
// object is created once per process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "child_run.h"
#include "zova_divavizurov/settings.h"

namespace {

TEST(SettingValue, CreatesTheSettingsFileAndIsNeverReloaded) {
    TempDir dir;
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());

    EXPECT_EQ(zova::settingValue("SYNC_DIRETORIO_DA_CENTRAL", "c:\\marzel\\"), "c:\\marzel\\");
    const std::filesystem::path settings = dir.path() / "quib_getenv.ini";
    EXPECT_TRUE(std::filesystem::exists(settings));
    EXPECT_EQ(readFile(settings), "");

    // A value written afterwards is not seen: the file was read once.
    std::ofstream(settings, std::ios::binary) << "[getenv]\r\nSYNC_DIRETORIO_DA_CENTRAL=d:\\central\\\r\n";
    EXPECT_EQ(zova::settingValue("SYNC_DIRETORIO_DA_CENTRAL", "c:\\marzel\\"), "c:\\marzel\\");

    std::filesystem::current_path(previous);
}

}  // namespace
