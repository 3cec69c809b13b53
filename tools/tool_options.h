// The options every tool of the chain answers the same way: --help prints
// what the tool does and how to call it, --version its name and the
// version it was built from. Both exit 0 without doing anything else.
#pragma once

#include <iostream>
#include <string_view>

#ifndef ZOVA_VERSION
#define ZOVA_VERSION "unknown"
#endif

namespace tools {

// True when the arguments asked for --help or --version; the answer is
// printed by then and the tool ends with exit code 0.
inline bool answeredStandardOption(int argc, char** argv, std::string_view name, std::string_view help) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?") {
            std::cout << help;
            return true;
        }
        if (a == "--version") {
            std::cout << name << " " << ZOVA_VERSION << "\n";
            return true;
        }
    }
    return false;
}

}  // namespace tools
