/*
 * Cuts INI bytes into lines and sorts them into sections, keys and comments. feed() collects bytes
 * in pending_ and hands completed lines to parseLine(), whose keys and comments go through
 * append() to the latest section, or to the top level before any header. finish() takes the
 * unterminated rest and resets the loader.
 */
#include "inifiles/ini_loader.h"

#include <cstddef>
#include <utility>

#include "inifiles/ini_text.h"

namespace inifiles::ini {

namespace {

constexpr char kCR = '\r';
constexpr char kLF = '\n';

}  // namespace

void IniLoader::feed(std::string_view block) {
    for (char c : block)
        if (c != kLF) pending_.push_back(c);

    std::size_t start = 0;
    for (std::size_t cr = pending_.find(kCR); cr != std::string::npos; cr = pending_.find(kCR, start)) {
        parseLine(std::string_view(pending_).substr(start, cr - start));
        start = cr + 1;
    }
    // Keeps the unfinished tail: after "a=1\rb=" only "b=" stays.
    pending_.erase(0, start);
}

std::vector<IniItem> IniLoader::finish() {
    if (!isBlank(pending_)) parseLine(pending_);
    pending_.clear();
    // Goes with emptying contents_: append() would otherwise call back() on an empty list.
    inSection_ = false;
    return std::exchange(contents_, {});
}

void IniLoader::append(IniEntry entry) {
    if (inSection_) {
        // The last item is a section here, since after a header only headers extend contents_.
        std::get<IniSection>(contents_.back()).entries.push_back(std::move(entry));
    } else if (auto* key = std::get_if<IniKey>(&entry)) {
        contents_.emplace_back(std::move(*key));
    } else {
        contents_.emplace_back(std::move(std::get<IniComment>(entry)));
    }
}

// The first test that fits decides: blank, header, comment, key line with
// "=", any other line. Headers and comments count in the first column only.
void IniLoader::parseLine(std::string_view line) {
    if (isBlank(line)) return;

    if (line.front() == '[') {
        std::string_view name = line.substr(1);
        name = name.substr(0, name.find(']'));  // the whole rest without "]"
        contents_.emplace_back(IniSection{std::string(name), {}});
        inSection_ = true;
        return;
    }

    if (line.front() == ';') {
        append(IniComment{std::string(line)});
        return;
    }

    // The first "=" splits: "a=b=c" gives key "a", value "b=c".
    const std::size_t equals = line.find('=');
    if (equals != std::string_view::npos) {
        append(IniKey{std::string(trimKeyOrValue(line.substr(0, equals))),
                      std::string(trimKeyOrValue(line.substr(equals + 1)))});
        return;
    }

    // Kept whole and untrimmed as a key with an empty value.
    append(IniKey{std::string(line), {}});
}

}  // namespace inifiles::ini
