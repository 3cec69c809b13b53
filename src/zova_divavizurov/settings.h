// The program's settings: the settings file of the working directory.
#pragma once

#include <string>
#include <string_view>

#include "zova_divavizurov/routine_stack.h"

namespace zova {

// The settings file, in the working directory.
inline constexpr std::string_view kSettingsFileName = "quib_getenv.ini";
// The key naming the central directory, and its value when the settings file
// does not give one. The value is used as a prefix.
inline constexpr std::string_view kCentralSetting = "SYNC_DIRETORIO_DA_CENTRAL";
inline constexpr std::string_view kDefaultCentral = "c:\\marzel\\";

// The value of `key` in section "getenv" of the settings file
// "quib_getenv.ini" in the working directory, or `defaultValue`. The file is
// loaded at the first call and kept for the rest of the process. A settings
// file that cannot be read raises, marked at the call.
std::string settingValue(std::string_view key, std::string_view defaultValue, CallSite at = CallSite::current());

}  // namespace zova
