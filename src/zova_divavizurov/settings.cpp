#include "zova_divavizurov/settings.h"

#include <memory>

#include "inifiles/tinifile.h"

namespace zova {

namespace {

constexpr std::string_view kSettingsSection = "getenv";

}  // namespace

std::string XGETENV(std::string_view key, std::string_view defaultValue) {
    // Loaded at the first call and never reloaded: the file is read once per run.
    static const std::unique_ptr<inifiles::TIniFile> settings = inifiles::TIniFile::New(kSettingsFileName);
    return settings->ReadString(kSettingsSection, key, defaultValue);
}

}  // namespace zova
