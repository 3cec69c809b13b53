// How the chain's tools find the chain: from the program's working folder
// (the current one, or one named on the command line), whose settings file
// names the central directory, read as the program reads it.
//
// A look at a file (whether it is there, what it is, whether it can be
// written) that fails for any reason but "not there" tells nothing about
// the file: a tool reports it as a problem naming the file and the
// operating system's code, never as "missing" and never as "ok".
#pragma once

#include <string>
#include <string_view>

#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "zova_divavizurov/settings.h"

namespace tools {

// The tools' one way to open a file, so that a change of the platform
// layer's signature is followed here alone.
inline platform::Result<platform::File> openFile(const std::string& path, platform::Share share, bool readOnly) {
    return platform::File::open(path, share, readOnly);
}

// Makes `folder` the working folder (nothing to do when empty).
inline platform::Status enterFolder(const std::string& folder) {
    return folder.empty() ? platform::Status() : platform::changeWorkingDirectory(folder);
}

// The operating system's reason as the program's reports print it: "(DOS Error n)".
inline std::string dosError(const platform::Status& failure) { return dbfcdx::dosErrorText(failure.osCode()); }

// What a tool says of a file whose look failed.
inline std::string cannotBeLookedAt(const platform::Status& failure) {
    return "cannot be looked at " + dosError(failure);
}

// Whether the settings file is in the working folder; a failure when that
// cannot be told. The program creates a missing one; a tool must not, so it
// asks first.
inline platform::Result<bool> settingsFilePresent() { return platform::fileExists(zova::kSettingsFileName); }

// The central directory the program would use, once the settings file is
// known to be there or not. Reading a settings file that is there raises
// the program's own error when it cannot be read.
inline std::string centralDirectory(bool settingsPresent) {
    if (!settingsPresent) return std::string(zova::kDefaultCentral);
    return zova::settingValue(zova::kCentralSetting, zova::kDefaultCentral);
}

inline bool endsWithSeparator(std::string_view dir) {
    return !dir.empty() && (dir.back() == '\\' || dir.back() == '/');
}

}  // namespace tools
