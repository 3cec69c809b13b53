// stores: lists, adds and removes the stores of the chain's registry
// (qb_sync.dbf in the central directory), from the program's working folder
// (the current one, or the one named last), as the program reads them.
//
//   stores [folder]                        every row and what the run does with it
//   stores add NUMBER DIRECTORY [folder]   a new store
//   stores remove NUMBER [folder]          takes a store off the run
//
// The registry is shared with the run and the chain's other programs: a row
// is added under the append lock, changed under its record lock. A
// directory longer than the registry's field is refused: it would be cut.
// Removing a store turns its number negative (the run lists positive
// numbers only) and keeps the row, so the directory stays on record and
// `stores add` can bring the store back. Exit codes: 0 done, 1 refused (the
// reason printed), 2 wrong call or the registry cannot be read or written.
#include <algorithm>
#include <charconv>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "platform/platform.h"
#include "tool_chain.h"
#include "tool_options.h"
#include "zova_divavizurov/balance_table.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/registry.h"
#include "zova_divavizurov/text_forms.h"

namespace {

constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kFailure = 2;

// The largest store number the balance table's key holds (4 digits).
constexpr int kLargestStore = 9999;

constexpr std::string_view kHelp =
    "usage: stores [folder]\n"
    "       stores add NUMBER DIRECTORY [folder]\n"
    "       stores remove NUMBER [folder]\n"
    "Lists, adds or removes the stores of the registry qb_sync.dbf, which the\n"
    "nightly run walks. Run it in the program's working folder (the folder with\n"
    "quib_getenv.ini), or name that folder last.\n"
    "  (no command)  every row of the registry and what the run does with it\n"
    "  add           a new store: its number (1 to 9999) and the folder of its\n"
    "                tables, ending with \\ (added when missing); at most 50\n"
    "                characters, the width of the registry's field\n"
    "  remove        the run no longer visits the store: its number turns\n"
    "                negative, the row and its folder stay on record\n"
    "The registry may be open in other programs meanwhile.\n"
    "Exit code: 0 done, 1 refused (the reason is printed), 2 wrong call or the\n"
    "registry cannot be read or written.\n";

std::optional<int> storeNumber(const std::string& text) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kLargestStore) return std::nullopt;
    return n;
}

// Two directory texts that name the same folder for the run.
bool sameDirectory(std::string_view a, std::string_view b) {
    auto key = [](std::string_view d) {
        std::string k(d);
        for (char& c : k) c = c == '/' ? '\\' : base::lowerAscii(c);
        return k;
    };
    return key(a) == key(b);
}

// The registry opened shared in the engine's current work area; false with
// the reason printed when another program holds it exclusively.
bool openRegistry(dbfcdx::Engine& engine, const std::string& registry, bool readOnly) {
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    options.readOnly = readOnly;
    if (engine.open(registry, options)) return true;
    std::cerr << "stores: " << registry << zova::kTableExtension << " is held by another program; try again when it is free\n";
    return false;
}

// Whether the registry file is there; false with the reason printed when
// that cannot be told (the tool must neither make one over the real one nor
// say there is none).
bool registryPresence(const std::string& registry, bool& present) {
    const platform::Result<bool> there = platform::fileExists(registry + std::string(zova::kTableExtension));
    if (!there.ok()) {
        std::cerr << "stores: " << registry << zova::kTableExtension << " " << tools::cannotBeLookedAt(there.status())
                  << "; try again\n";
        return false;
    }
    present = *there;
    return true;
}

std::string listedAtText(const dbfcdx::Timestamp& t) {
    return t.jd == 0 ? std::string("never") : zova::timestampText(t);
}

int list(const std::string& registry, const std::string& central) {
    bool present = false;
    if (!registryPresence(registry, present)) return kFailure;
    if (!present) {
        std::cout << "the registry " << registry << zova::kTableExtension
                  << " does not exist yet: the next run creates it with store 1, the central directory "
                  << central << "\n";
        return kDone;
    }
    dbfcdx::Engine engine;
    if (!openRegistry(engine, registry, true)) return kFailure;
    const std::vector<zova::RegistryRow> rows = zova::readRegistry(engine.current());
    size_t width = 9;
    for (const zova::RegistryRow& r : rows) width = std::max(width, r.directory.size());
    std::cout << "RECORD  STORE  " << "DIRECTORY" << std::string(width - 9 + 2, ' ') << "LAST LISTED BY A RUN\n";
    std::vector<zova::Store> before;
    for (const zova::RegistryRow& r : rows) {
        std::string note;
        if (r.listed) {
            if (!tools::endsWithSeparator(r.directory)) note = "; the directory does not end with \\: nothing is found";
            else if (const platform::Result<platform::PathKind> kind = platform::pathKind(r.directory); !kind.ok())
                note = "; the folder " + tools::cannotBeLookedAt(kind.status()) +
                       " from here: the run stops at the store with an error";
            else if (*kind != platform::PathKind::Directory)
                note = "; the folder is not found from here: the run skips the store";
            before.push_back(zova::Store{int(r.number), r.directory});
        } else if (r.number < 0) {
            note = "; removed: not visited";
        } else if (!(r.number > 0)) {
            note = "; store number not positive: not visited";
        } else if (r.directory.empty()) {
            note = "; no directory: not visited";
        } else {
            note = "; store " + zova::plainInt(int64_t(r.number)) + " again: only its first row counts, not visited";
        }
        if (r.deleted) note += "; marked deleted (the run reads it all the same)";
        const std::string record = std::to_string(r.record);
        const std::string number = zova::plainInt(int64_t(r.number));
        std::cout << std::string(record.size() < 6 ? 6 - record.size() : 0, ' ') << record << "  "
                  << std::string(number.size() < 5 ? 5 - number.size() : 0, ' ') << number << "  " << r.directory
                  << std::string(width - r.directory.size() + 2, ' ') << listedAtText(r.listedAt) << note << "\n";
    }
    std::cout << "\n" << before.size() << (before.size() == 1 ? " store" : " stores") << " visited by the run\n";
    return kDone;
}

int add(const std::string& registry, const std::string& central, int number, std::string directory) {
    directory = zova::trim(directory);
    if (directory.empty()) {
        std::cerr << "stores: the directory is empty\n";
        return kRefused;
    }
    if (!tools::endsWithSeparator(directory)) {
        directory += '\\';
        std::cout << "the directory gets its trailing \\: " << directory << "\n";
    }
    if (directory.size() > size_t(zova::kStoreDirectoryWidth)) {
        std::cerr << "stores: the directory has " << directory.size() << " characters; the registry holds "
                  << zova::kStoreDirectoryWidth
                  << ". Use a shorter name for the same folder (a share closer to it, or a relative path)\n";
        return kRefused;
    }
    dbfcdx::Engine engine;
    bool present = false;
    if (!registryPresence(registry, present)) return kFailure;
    if (!present) {
        // Made only when no file of that name exists: never over a registry that appeared meanwhile.
        zova::createRegistry(engine, registry, central);
        std::cout << "created the registry " << registry << zova::kTableExtension << " with store 1, " << central
                  << ", as the run does\n";
    }
    if (!openRegistry(engine, registry, false)) return kFailure;
    dbfcdx::WorkArea& area = engine.current();
    for (const zova::RegistryRow& r : zova::readRegistry(area)) {
        if (!r.listed) continue;
        if (int(r.number) == number) {
            std::cerr << "stores: store " << number << " is already listed, with " << r.directory << " (record "
                      << r.record << "); remove it first to give it another folder\n";
            return kRefused;
        }
        if (sameDirectory(r.directory, directory)) {
            std::cerr << "stores: " << directory << " is already the folder of store " << zova::plainInt(int64_t(r.number))
                      << " (record " << r.record << "); two stores cannot share a folder\n";
            return kRefused;
        }
    }
    if (!area.appendBlank()) {
        std::cerr << "stores: the new row could not be locked (another program is appending); try again\n";
        return kFailure;
    }
    area.put(zova::kStoreNumberField, dbfcdx::Value::number(number));
    area.put(zova::kStoreDirectoryField, dbfcdx::Value::chars(directory));
    const int64_t record = area.recNo();
    area.close();
    std::cout << "store " << number << " added: " << directory << " (record " << record
              << "); the next run visits it\n";
    if (const platform::Result<platform::PathKind> kind = platform::pathKind(directory); !kind.ok())
        std::cout << "note: the folder " << directory << " " << tools::cannotBeLookedAt(kind.status())
                  << " from here; the run stops at the store with an error until it can be\n";
    else if (*kind != platform::PathKind::Directory)
        std::cout << "note: the folder " << directory << " is not found from here; the run skips the store until "
                  << "it is there\n";
    return kDone;
}

int remove(const std::string& registry, int number) {
    bool present = false;
    if (!registryPresence(registry, present)) return kFailure;
    if (!present) {
        std::cerr << "stores: there is no registry " << registry << zova::kTableExtension << "\n";
        return kRefused;
    }
    dbfcdx::Engine engine;
    if (!openRegistry(engine, registry, false)) return kFailure;
    dbfcdx::WorkArea& area = engine.current();
    std::vector<zova::RegistryRow> rows = zova::readRegistry(area);
    std::erase_if(rows, [&](const zova::RegistryRow& r) { return r.number != double(number); });
    if (rows.empty()) {
        std::cerr << "stores: store " << number << " is not in the registry\n";
        return kRefused;
    }
    // Every row of the number: a later one would become the store's first.
    for (const zova::RegistryRow& r : rows) {
        area.goTo(r.record);
        if (!area.lockRecord()) {
            std::cerr << "stores: record " << r.record << " is locked by another program; try again\n";
            return kRefused;
        }
        area.put(zova::kStoreNumberField, dbfcdx::Value::number(-number));
        std::cout << "store " << number << " removed (record " << r.record << ", " << r.directory
                  << "): its number is now " << -number << "\n";
    }
    area.close();
    std::cout << "the next run no longer visits store " << number << "; its rows in the balance table stay\n";
    return kDone;
}

}  // namespace

int main(int argc, char** argv) {
    platform::setProgramName(argv[0] ? argv[0] : "");
    if (tools::answeredStandardOption(argc, argv, "stores", kHelp)) return 0;
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string command = "list";
    if (!args.empty() && (args[0] == "add" || args[0] == "remove" || args[0] == "list")) {
        command = args[0];
        args.erase(args.begin());
    }
    const size_t operands = command == "add" ? 2 : command == "remove" ? 1 : 0;
    if (args.size() < operands || args.size() > operands + 1 ||
        std::any_of(args.begin(), args.end(), [](const std::string& a) { return a.empty() || a[0] == '-'; })) {
        std::cerr << "stores: wrong call\n" << kHelp;
        return kFailure;
    }
    std::optional<int> number;
    if (operands > 0 && !(number = storeNumber(args[0]))) {
        std::cerr << "stores: the store number must be a whole number from 1 to " << kLargestStore
                  << " (the width of the balance table's key), not " << args[0] << "\n";
        return kRefused;
    }
    if (args.size() > operands) {
        if (const platform::Status entered = tools::enterFolder(args.back()); !entered.ok()) {
            std::cerr << "stores: cannot enter " << args.back() << " " << tools::dosError(entered) << "\n";
            return kFailure;
        }
    }
    const platform::Result<bool> settings = tools::settingsFilePresent();
    if (!settings.ok()) {
        std::cerr << "stores: " << zova::kSettingsFileName << " " << tools::cannotBeLookedAt(settings.status())
                  << "; try again\n";
        return kFailure;
    }
    if (!*settings) {
        // The folder's name only completes the text.
        std::cerr << "stores: no " << zova::kSettingsFileName << " in " << platform::workingDirectory().valueOr(".")
                  << ": run stores in the program's folder, or name that folder\n";
        return kFailure;
    }
    try {
        const std::string central = tools::centralDirectory(true);
        if (!tools::endsWithSeparator(central)) {
            std::cerr << "stores: " << zova::kCentralSetting << "=" << central
                      << " does not end with \\; correct the settings file first\n";
            return kFailure;
        }
        const std::string registry = central + std::string(zova::kRegistryTable);
        if (command == "add") return add(registry, central, *number, args[1]);
        if (command == "remove") return remove(registry, *number);
        return list(registry, central);
    } catch (const dbfcdx::RuntimeError& e) {
        std::cerr << "stores: " << e.messageWithOsCode() << "\n";
        return kFailure;
    }
}
