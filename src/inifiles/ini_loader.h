// Turns the bytes of an INI file, fed in blocks of any size, into the items
// of TIniFile::Contents.
//
// Every LF byte is dropped wherever it stands and lines end at CR, so a file
// with LF-only line ends is a single line. A line may span blocks: where the
// blocks end never changes the result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inifiles/tinifile.h"

namespace inifiles::ini {

class IniLoader {
public:
    // Takes the next block of the file and parses every line it completes.
    void feed(std::string_view block);
    // Parses what is left after the last CR, unless blank, and hands over
    // the items.
    std::vector<IniItem> finish();

private:
    void parseLine(std::string_view line);
    void append(IniEntry entry);

    std::vector<IniItem> contents_;
    std::string pending_;        // bytes after the last CR seen so far
    bool inSection_ = false;     // the current entry list is the last section's
};

}  // namespace inifiles::ini
