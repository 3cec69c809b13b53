// TIniFile: a reader and writer of INI files. The whole file is loaded into
// memory as an ordered list of sections and entries; lookups answer with the
// caller's default, edits change the list in memory, and UpdateFile writes it
// back.
//
// Text is bytes: no character-set conversion anywhere. Names and keys are
// matched ignoring the case of A-Z only, with no trimming and no prefix
// matching, and keep their own letter case in storage. Duplicates are kept;
// every lookup and every edit takes the first match in list order.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/date.h"
#include "platform/status.h"

namespace inifiles {

// A "key=value" line: an entry of a section, or a top-level key above the
// first section header.
struct IniKey {
    std::string key;
    std::string value;
    friend bool operator==(const IniKey&, const IniKey&) = default;
};

// A comment line, ";" included: an entry of a section, or a top-level
// comment above the first section header.
struct IniComment {
    std::string text;
    friend bool operator==(const IniComment&, const IniComment&) = default;
};

using IniEntry = std::variant<IniKey, IniComment>;

// A "[name]" header with the entries that follow it.
struct IniSection {
    std::string name;
    std::vector<IniEntry> entries;
    friend bool operator==(const IniSection&, const IniSection&) = default;
};

// One item of TIniFile::Contents: a section, a top-level key or a top-level
// comment.
using IniItem = std::variant<IniSection, IniKey, IniComment>;

class TIniFile {
public:
    std::string FileName;             // as passed to New; relative names resolve at each open
    std::vector<IniItem> Contents;    // the file's items in file order

    // Loads the file, creating it empty when it does not exist (the new file
    // stays on disk). A blank name writes "No filename passed to
    // TIniFile():New()" to standard error and gives no object. A file that
    // cannot be opened or created gives an object with empty Contents, and a
    // read that fails ends the loading there; LoadStatus() keeps why.
    static std::unique_ptr<TIniFile> New(std::string_view fileName);
    // How the load by New went: the failure of the open, the create or a
    // read, for a caller to whom "cannot tell" differs from "not there".
    const platform::Status& LoadStatus() const { return loadStatus_; }

    // A blank section means the top level (the keys above the first header).
    std::string ReadString(std::string_view section, std::string_view key, std::string_view defaultValue) const;
    void WriteString(std::string_view section, std::string_view key, std::string_view value);

    // Numbers are stored in plain decimal notation: an integer without ".",
    // a fraction with the fewest decimals that read back as the same double
    // (0.1 is "0.1", 1/3 is "0.3333333333333333"). Not-a-number and the
    // infinities have no such form and are stored as "0".
    double ReadNumber(std::string_view section, std::string_view key, double defaultValue) const;
    void WriteNumber(std::string_view section, std::string_view key, double value);

    // Dates are stored as "YYYYMMDD", the empty date as eight spaces.
    base::Date ReadDate(std::string_view section, std::string_view key, base::Date defaultValue) const;
    void WriteDate(std::string_view section, std::string_view key, base::Date value);

    // Booleans are stored as ".t." and ".f."; only ".t." exactly reads as true.
    bool ReadBool(std::string_view section, std::string_view key, bool defaultValue) const;
    void WriteBool(std::string_view section, std::string_view key, bool value);

    // Sets the entry of the section whose text begins (ignoring case) with
    // ";" + lower-case name + ":" to commentLine, or appends commentLine as a
    // comment entry. A missing section changes nothing.
    void WriteComment(std::string_view section, std::string_view commentName, std::string_view commentLine);

    std::vector<std::string> ReadSection(std::string_view section) const;
    std::vector<std::string> ReadSections() const;
    void DeleteKey(std::string_view section, std::string_view key);
    void EraseSection(std::string_view section);

    // Rewrites the file from Contents, every line ending with CR LF and one
    // empty line after each section. A file that cannot be created is left
    // alone, silently.
    void UpdateFile() const;

private:
    const std::string* findValue(std::string_view section, std::string_view key) const;
    platform::Status loadStatus_;
};

}  // namespace inifiles
