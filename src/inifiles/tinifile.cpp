#include "inifiles/tinifile.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/ascii.h"
#include "inifiles/ini_loader.h"
#include "inifiles/ini_text.h"
#include "platform/platform.h"

namespace inifiles {

namespace {

using base::equalIgnoringCase;
using ini::isBlank;

// The file is read in blocks of at most this many bytes.
constexpr std::size_t kReadBlockSize = 256;
constexpr std::string_view kLineEnd = "\r\n";

constexpr std::string_view kNoFileNameMessage = "No filename passed to TIniFile():New()";
constexpr std::string_view kNoIdentifierMessage = "Must specify an identifier";

constexpr std::string_view kTrueText = ".t.";
constexpr std::string_view kFalseText = ".f.";

// Opens an existing file read-only, shared with other readers and writers.
// Only when the OS says it does not exist is it created, empty and for
// exclusive use (never over a file that appeared meanwhile); it then reads
// as empty and stays on disk. Any other failure (rights, sharing, a
// directory of that name, a file server that did not answer) leaves `file`
// closed and is returned.
platform::Status openOrCreate(std::string_view name, platform::File& file) {
    platform::Result<platform::File> opened = platform::File::open(name, platform::Share::Shared, true);
    if (opened.notFound()) opened = platform::File::createNew(name, platform::Share::Exclusive);
    if (!opened.ok()) return opened.status();
    file = std::move(*opened);
    return platform::Status();
}

// The items of the file, up to a read that fails (its failure in `status`).
std::vector<IniItem> loadItems(platform::File& file, platform::Status& status) {
    ini::IniLoader loader;
    char block[kReadBlockSize];
    uint64_t offset = 0;
    for (;;) {
        const platform::Result<size_t> got = file.readAt(offset, block, sizeof block);
        if (!got.ok()) status = got.status();  // a read error ends the load there
        if (!got.ok() || *got == 0) break;
        loader.feed(std::string_view(block, *got));
        offset += *got;
    }
    return loader.finish();
}

// The first key in a list of entries or of top-level items whose key is equal
// ignoring case; const when the list is.
template <class List>
auto firstKey(List& list, std::string_view key) {
    using Pointer = decltype(std::get_if<IniKey>(&list.front()));
    for (auto& element : list)
        if (Pointer k = std::get_if<IniKey>(&element); k && equalIgnoringCase(k->key, key)) return k;
    return Pointer{};
}

// The first section item whose name is equal ignoring case.
template <class Contents>
auto firstSection(Contents& contents, std::string_view name) {
    using Pointer = decltype(std::get_if<IniSection>(&contents.front()));
    for (auto& item : contents)
        if (Pointer s = std::get_if<IniSection>(&item); s && equalIgnoringCase(s->name, name)) return s;
    return Pointer{};
}

}  // namespace

std::unique_ptr<TIniFile> TIniFile::New(std::string_view fileName) {
    if (isBlank(fileName)) {
        platform::writeStderr(kNoFileNameMessage);
        return nullptr;
    }
    auto ini = std::make_unique<TIniFile>();
    ini->FileName = std::string(fileName);

    platform::File file;
    ini->loadStatus_ = openOrCreate(fileName, file);
    if (file.isOpen()) ini->Contents = loadItems(file, ini->loadStatus_);
    return ini;
}

const std::string* TIniFile::findValue(std::string_view section, std::string_view key) const {
    const IniKey* found = nullptr;
    if (isBlank(section)) {
        found = firstKey(Contents, key);
    } else if (const IniSection* s = firstSection(Contents, section)) {
        found = firstKey(s->entries, key);
    }
    return found ? &found->value : nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 std::string_view defaultValue) const {
    const std::string* value = findValue(section, key);
    return value ? *value : std::string(defaultValue);
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    if (isBlank(key)) {
        platform::writeStderr(kNoIdentifierMessage);
        return;
    }
    if (isBlank(section)) {
        if (IniKey* k = firstKey(Contents, key))
            k->value = std::string(value);
        else  // new top-level keys go ahead of every other item
            Contents.insert(Contents.begin(), IniKey{std::string(key), std::string(value)});
        return;
    }
    if (IniSection* s = firstSection(Contents, section)) {
        if (IniKey* k = firstKey(s->entries, key))
            k->value = std::string(value);  // the stored key keeps its letter case
        else
            s->entries.emplace_back(IniKey{std::string(key), std::string(value)});
        return;
    }
    IniSection added{std::string(section), {}};
    added.entries.emplace_back(IniKey{std::string(key), std::string(value)});
    Contents.emplace_back(std::move(added));
}

double TIniFile::ReadNumber(std::string_view section, std::string_view key, double defaultValue) const {
    // The default goes through the same text form as a stored number.
    return ini::parseNumber(ReadString(section, key, ini::numberText(defaultValue)));
}

void TIniFile::WriteNumber(std::string_view section, std::string_view key, double value) {
    WriteString(section, key, ini::numberText(value));
}

base::Date TIniFile::ReadDate(std::string_view section, std::string_view key, base::Date defaultValue) const {
    const std::string* value = findValue(section, key);
    return value ? base::parseDtos(*value) : defaultValue;
}

void TIniFile::WriteDate(std::string_view section, std::string_view key, base::Date value) {
    WriteString(section, key, base::dtos(value));
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool defaultValue) const {
    const std::string* value = findValue(section, key);
    return value ? *value == kTrueText : defaultValue;
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? kTrueText : kFalseText);
}

void TIniFile::WriteComment(std::string_view section, std::string_view commentName, std::string_view commentLine) {
    IniSection* s = firstSection(Contents, section);
    if (!s) return;
    const std::string prefix = ";" + base::lowerAscii(commentName) + ":";
    for (IniEntry& entry : s->entries) {
        std::string& text = std::holds_alternative<IniKey>(entry) ? std::get<IniKey>(entry).value
                                                                   : std::get<IniComment>(entry).text;
        if (ini::startsWithIgnoringCase(text, prefix)) {
            text = std::string(commentLine);
            return;
        }
    }
    s->entries.emplace_back(IniComment{std::string(commentLine)});
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> keys;
    if (isBlank(section)) {
        for (const IniItem& item : Contents)
            if (const auto* k = std::get_if<IniKey>(&item)) keys.push_back(k->key);
    } else if (const IniSection* s = firstSection(Contents, section)) {
        for (const IniEntry& entry : s->entries)
            if (const auto* k = std::get_if<IniKey>(&entry)) keys.push_back(k->key);
    }
    return keys;
}

std::vector<std::string> TIniFile::ReadSections() const {
    std::vector<std::string> names;
    for (const IniItem& item : Contents)
        if (const auto* s = std::get_if<IniSection>(&item)) names.push_back(s->name);
    return names;
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
    // A blank section name has no special meaning here: top-level keys are
    // out of reach.
    IniSection* s = firstSection(Contents, section);
    if (!s) return;
    for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
        if (const auto* k = std::get_if<IniKey>(&*it); k && equalIgnoringCase(k->key, key)) {
            s->entries.erase(it);
            return;
        }
    }
}

void TIniFile::EraseSection(std::string_view section) {
    if (isBlank(section)) {
        std::erase_if(Contents, [](const IniItem& item) { return std::holds_alternative<IniKey>(item); });
        return;
    }
    for (auto it = Contents.begin(); it != Contents.end(); ++it) {
        if (const auto* s = std::get_if<IniSection>(&*it); s && equalIgnoringCase(s->name, section)) {
            Contents.erase(it);
            return;
        }
    }
}

void TIniFile::UpdateFile() const {
    std::string text;
    auto keyLine = [&text](const IniKey& k) {
        text += k.key;
        text += '=';
        text += k.value;
        text += kLineEnd;
    };
    for (const IniItem& item : Contents) {
        if (const auto* s = std::get_if<IniSection>(&item)) {
            text += '[';
            text += s->name;
            text += ']';
            text += kLineEnd;
            for (const IniEntry& entry : s->entries) {
                if (const auto* k = std::get_if<IniKey>(&entry)) {
                    keyLine(*k);
                } else {
                    text += std::get<IniComment>(entry).text;
                    text += kLineEnd;
                }
            }
            text += kLineEnd;  // one empty line closes each section
        } else if (const auto* k = std::get_if<IniKey>(&item)) {
            keyLine(*k);
        } else {
            text += std::get<IniComment>(item).text;
            text += kLineEnd;
        }
    }

    platform::Result<platform::File> file = platform::File::create(FileName, platform::Share::Exclusive);
    if (!file.ok()) return;  // nothing written, nothing reported
    // Silent, as UpdateFile promises: the caller asked for no report.
    (void)file->writeAt(0, text.data(), text.size());
    (void)file->close();
}

}  // namespace inifiles
