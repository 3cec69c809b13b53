#include "zova_divavizurov/settings.h"

#include <memory>

#include "dbfcdx/error.h"
#include "inifiles/tinifile.h"
#include "platform/platform.h"

namespace zova {

namespace {

constexpr std::string_view kSettingsSection = "getenv";

// The settings file, loaded. One that is missing is made empty and one that
// may not be read (rights, held by another program) reads as empty: every
// lookup answers its default. One whose open or read failed otherwise (a
// file server that did not answer) ends the run: its defaults would send
// the run to another central directory.
std::unique_ptr<inifiles::TIniFile> loadSettings() {
    std::unique_ptr<inifiles::TIniFile> settings = inifiles::TIniFile::New(kSettingsFileName);
    const platform::Status& loaded = settings->LoadStatus();
    if (!loaded.ok() && !loaded.accessDenied() && !loaded.sharingConflict())
        throw dbfcdx::RuntimeError::fileReadError(std::string(kSettingsFileName), loaded.osCode());
    return settings;
}

}  // namespace

std::string settingValue(std::string_view key, std::string_view defaultValue, CallSite at) {
    markCallSite(at);
    // Loaded at the first call and never reloaded: the file is read once per run.
    static const std::unique_ptr<inifiles::TIniFile> settings = loadSettings();
    return settings->ReadString(kSettingsSection, key, defaultValue);
}

}  // namespace zova
