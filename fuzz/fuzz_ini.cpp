// Fuzzes the INI loader: settings files are edited by hand on the shop
// machines, so any bytes may reach it.
//
// Checks, besides crashes and sanitizer reports: the items do not depend on
// where the blocks of the file end (whole file vs. blocks of 1..16 bytes
// chosen from the input), and the lookups on the loaded contents work: a
// value written to an existing (section, key) reads back, and leaves the
// section's key list as it was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "inifiles/ini_loader.h"
#include "inifiles/ini_text.h"
#include "inifiles/tinifile.h"

namespace {

using inifiles::IniItem;

std::vector<IniItem> loadWhole(std::string_view bytes) {
    inifiles::ini::IniLoader loader;
    loader.feed(bytes);
    return loader.finish();
}

// Block sizes follow the input's own bytes, so the fuzzer steers the splits.
std::vector<IniItem> loadInBlocks(std::string_view bytes) {
    inifiles::ini::IniLoader loader;
    size_t at = 0;
    uint32_t state = uint32_t(bytes.size()) * 2654435761u;
    while (at < bytes.size()) {
        state = state * 1103515245u + 12345u + uint8_t(bytes[at]);
        const size_t block = 1 + (state >> 16) % 16;
        loader.feed(bytes.substr(at, block));
        at += block;
    }
    loader.feed({});  // an empty block changes nothing
    return loader.finish();
}

void checkLookups(std::vector<IniItem> contents) {
    inifiles::TIniFile ini;
    ini.Contents = std::move(contents);
    (void)ini.ReadString("", "", "");
    for (const std::string& section : ini.ReadSections()) {
        if (inifiles::ini::isBlank(section)) continue;
        const std::vector<std::string> keys = ini.ReadSection(section);
        for (const std::string& key : keys) {
            if (inifiles::ini::isBlank(key)) continue;
            (void)ini.ReadNumber(section, key, 1.5);
            (void)ini.ReadDate(section, key, base::Date{});
            (void)ini.ReadBool(section, key, false);
            const std::string marker = "\x01written";
            ini.WriteString(section, key, marker);
            if (ini.ReadString(section, key, "") != marker) std::abort();
            if (ini.ReadSection(section) != keys) std::abort();
            return;  // one key of one section is enough per input
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::vector<IniItem> whole = loadWhole(bytes);
    if (loadInBlocks(bytes) != whole) std::abort();
    checkLookups(std::move(whole));
    return 0;
}
