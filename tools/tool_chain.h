// How the chain's tools find the chain: from the program's working folder
// (the current one, or one named on the command line), whose settings file
// names the central directory, read as the program reads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "zova_divavizurov/settings.h"

namespace tools {

// The tools' one way to open a file, so that a change of the platform
// layer's signature is followed here alone.
inline platform::OpenStatus openFile(const std::string& path, platform::Share share, bool readOnly,
                                     platform::File& file, int& osError) {
    return platform::File::open(path, share, readOnly, file, osError);
}

// Makes `folder` the working folder (nothing to do when empty); the reason
// as a DOS error text when it cannot be entered.
inline std::optional<std::string> enterFolder(const std::string& folder) {
    int osError = 0;
    if (folder.empty() || platform::changeWorkingDirectory(folder, &osError)) return std::nullopt;
    return "DOS Error " + std::to_string(osError);
}

// True when the settings file is in the working folder. The program creates
// a missing one; a tool must not, so it asks first.
inline bool settingsFilePresent() { return platform::fileExists(zova::kSettingsFileName); }

// The central directory the program would use.
inline std::string centralDirectory() {
    if (!settingsFilePresent()) return std::string(zova::kDefaultCentral);
    return zova::XGETENV(zova::kCentralSetting, zova::kDefaultCentral);
}

inline bool endsWithSeparator(std::string_view dir) {
    return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

}  // namespace tools
