// The program's settings: the settings file of the working directory.
#pragma once

#include <string>
#include <string_view>

namespace zova {

// The value of `key` in section "getenv" of the settings file
// "quib_getenv.ini" in the working directory, or `defaultValue`. The file is
// loaded at the first call and kept for the rest of the process.
std::string XGETENV(std::string_view key, std::string_view defaultValue);

}  // namespace zova
