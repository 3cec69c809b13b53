// The check of the whole chain: settings, central directory, program log,
// work tables' folder, and every store the registry lists.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chaincheck.h"
#include "tool_chain.h"
#include "base/ascii.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/lock_scheme.h"
#include "inifiles/tinifile.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/heal.h"
#include "zova_divavizurov/visit.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/text_forms.h"

namespace chaincheck {

namespace {

using zova::Store;

// The example settings file the package brings in place of the real one.
constexpr std::string_view kSettingsExample = "quib_getenv.example.ini";

// The fields each table's readers and writers in the program use, as the
// table's module lists them.
template <size_t N>
std::vector<FieldNeed> needsOf(const zova::FieldUses<N>& uses) {
    return {uses.begin(), uses.end()};
}
const std::vector<FieldNeed> kRegistryNeeds = needsOf(zova::kRegistryFieldUses);
const std::vector<FieldNeed> kBalanceNeeds = needsOf(zova::kBalanceFields);
const std::vector<FieldNeed> kLogNeeds = needsOf(zova::kLogFieldUses);
const std::vector<FieldNeed> kProductNeeds = needsOf(zova::kProductFields);
// The movement filter reads fnumped and mfnum besides the fields copied.
const std::vector<FieldNeed> kMovementNeeds = needsOf(zova::kMovementFields);

using tools::cannotBeLookedAt;
using tools::endsWithSeparator;

std::string megabytes(uint64_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

// A directory's name compared as one: the name the system opens, letter
// case ignored, without a trailing separator.
std::string sameDirectoryKey(std::string_view dir) {
    // A name that cannot be resolved now is compared as written; the
    // directory's own look reports why.
    std::string key = platform::nativePath(dir).valueOr(std::string(dir));
    std::replace(key.begin(), key.end(), '\\', '/');
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    return base::lowerAscii(key);
}

// What the next run does with a store table: true when it processes it,
// false when it finds it unchanged (or missing). The run's own change check,
// which writes nothing.
bool nextRunProcesses(const std::string& storeDir, std::string_view table) {
    return zova::checkTableChange(storeDir, table).changed;
}

// Whether a directory the run uses is there; reported when it is not.
bool directoryThere(const std::string& where, const std::string& dir, const std::string& missingMeans,
                    Findings& out) {
    const platform::Result<platform::PathKind> kind = platform::pathKind(dir);
    if (!kind.ok()) {
        out.add(where, dir, State::Problem, cannotBeLookedAt(kind.status()) + ": the run ends with an error there");
        return false;
    }
    switch (*kind) {
    case platform::PathKind::Directory:
        return true;
    case platform::PathKind::Missing:
        out.add(where, dir, State::Problem, "directory missing: " + missingMeans);
        return false;
    case platform::PathKind::BrokenLink:
        out.add(where, dir, State::Problem, "a link to a directory that does not exist: " + missingMeans);
        return false;
    default:
        out.add(where, dir, State::Problem, "a file, not a directory: " + missingMeans);
        return false;
    }
}

// Why a file cannot be written whole or appended to when something else has
// its name (the run's create or rename fails there); empty when nothing does.
std::string notAFile(platform::PathKind kind) {
    switch (kind) {
    case platform::PathKind::Directory:
        return "a folder of that name, not a file";
    case platform::PathKind::Other:
        return "not an ordinary file";
    default:
        return "";
    }
}

// A file the run appends to or writes in place: the file itself when it
// exists, else its directory, must take writes. A file written whole (a
// signature file) goes through a new file beside it and a rename, so its
// directory must take new files even when the file exists.
// Returns true when a problem was reported.
bool checkWritable(const std::string& where, const std::string& file, const std::string& dir,
                   const std::string& failureMeans, Findings& out, bool writtenWhole = false) {
    const platform::Result<platform::PathKind> kind = platform::pathKind(file);
    const bool exists = kind.ok() && *kind != platform::PathKind::Missing;
    std::string problem;
    if (!kind.ok()) {
        problem = cannotBeLookedAt(kind.status());
    } else if (exists) {
        problem = notAFile(*kind);
        if (problem.empty()) {
            const platform::Result<bool> writable = platform::canWrite(file);
            if (!writable.ok()) problem = cannotBeLookedAt(writable.status());
            else if (!*writable) problem = "read-only";
        }
    }
    if (problem.empty() && (!exists || writtenWhole)) {
        const platform::Result<bool> takesFiles = platform::canWrite(dir);
        if (!takesFiles.ok()) problem = "its folder " + cannotBeLookedAt(takesFiles.status());
        else if (!*takesFiles) problem = "its folder takes no new files";
    }
    if (problem.empty()) return false;
    out.add(where, file.substr(dir.size()), State::Problem, problem + ": " + failureMeans);
    return true;
}

// The central directory the run uses; nothing when the settings file cannot
// be looked at (the run stops there too).
std::optional<std::string> checkSettings(Findings& out) {
    const std::string settings(zova::kSettingsFileName);
    const platform::Result<bool> present = tools::settingsFilePresent();
    if (!present.ok()) {
        out.add("settings", settings, State::Problem,
                cannotBeLookedAt(present.status()) + ": which central directory the run uses cannot be told");
        return std::nullopt;
    }
    const std::string central = tools::centralDirectory(*present);
    if (!*present) {
        // The package brings the example alone: an install not yet set up.
        // An example that cannot be looked at changes only the advice.
        const bool example = platform::fileExists(kSettingsExample).valueOr(false);
        out.add("settings", settings, example ? State::Problem : State::Note,
                // The folder's name only completes the text.
                "missing in " + platform::workingDirectory().valueOr(".") + ": the run creates it empty and uses " +
                    central +
                    (example ? "; copy " + std::string(kSettingsExample) + " to " + settings +
                                   " and set the central directory there"
                             : ""));
    } else {
        out.add("settings", settings, State::Ok, std::string(zova::kCentralSetting) + "=" + central);
    }
    if (!endsWithSeparator(central))
        out.add("settings", std::string(zova::kCentralSetting), State::Problem,
                "\"" + central + "\" does not end with \\: the run would use files named \"" + central +
                    std::string(zova::kBalanceTable) + std::string(zova::kTableExtension) + "\" beside the folder instead of inside it");
    return central;
}

// The registry's stores as the run takes them, read without stamping.
std::vector<Store> readStores(const std::string& registry, Findings& out) {
    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.readOnly = true;
        if (!engine.open(registry, options)) return {};
        return zova::listedStores(zova::readRegistry(engine.current()));
    } catch (const dbfcdx::RuntimeError& e) {
        out.add("central", std::string(zova::kRegistryTable) + std::string(zova::kTableExtension), State::Problem,
                "its rows cannot be read: " + e.message());
    }
    return {};
}

// Another program's lock on the whole balance table (a file lock) refuses
// every row lock the run takes. Tried as the run's next append would lock
// its new row, once, and let go at once.
bool lockedWhole(const std::string& table) {
    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;  // read-write: a lock needs it, nothing is written
        options.alias = "PROBED";
        if (!engine.open(table, options)) return false;  // reported with the table
        dbfcdx::WorkArea& area = engine.current();
        area.goTo(area.recCount() + 1);
        if (!area.lockRecord()) return true;
        area.unlock();
    } catch (const dbfcdx::RuntimeError&) {
        // reported with the table
    }
    return false;
}

void checkCentral(const std::string& central, bool repair, Findings& out, std::vector<Store>& stores) {
    const bool separator = endsWithSeparator(central);
    if (separator && !directoryThere("central", central, "the run cannot open its tables", out)) return;
    if (separator) {
        const platform::Result<bool> writable = platform::canWrite(central);
        if (!writable.ok())
            out.add("central", central, State::Problem,
                    cannotBeLookedAt(writable.status()) +
                        ": whether the run can write its tables there cannot be told");
        else if (!*writable)
            out.add("central", central, State::Problem,
                    "read-only: the run cannot write its tables there and ends with an error");
    }

    const std::string registry = central + std::string(zova::kRegistryTable);
    const std::string registryFile = registry + std::string(zova::kTableExtension);
    const platform::Result<bool> live = runUnderWay(registryFile);
    if (!live.ok())
        out.add("central", std::string(zova::kRegistryTable) + std::string(zova::kTableExtension), State::Problem,
                cannotBeLookedAt(live.status()) + ": whether a run is under way cannot be told");
    else if (*live)
        out.add("central", std::string(zova::kRegistryTable) + std::string(zova::kTableExtension), State::Problem,
                "a run is under way now: a run started meanwhile waits for it; check again when it has ended");
    // After a run that did not end, the next run heals the central tables first.
    bool healedByNextRun = false;
    if (live.ok() && !*live) {
        const platform::Result<bool> marked = platform::fileExists(central + std::string(zova::kRunMark));
        if (!marked.ok())
            out.add("central", std::string(zova::kRunMark), State::Problem,
                    cannotBeLookedAt(marked.status()) + ": whether the last run ended cannot be told, and the run "
                    "ends with an error naming it");
        healedByNextRun = marked.valueOr(false);  // cannot be told: reported just above
        // The run writes its mark whole before its first store: a folder of
        // that name makes every run end there.
        if (const platform::Result<platform::PathKind> kind = platform::pathKind(central + std::string(zova::kRunMark));
            kind.ok() && !notAFile(*kind).empty())
            out.add("central", std::string(zova::kRunMark), State::Problem,
                    notAFile(*kind) + ": the run cannot write its mark and ends with an error naming it; rename or "
                    "remove it");
    }
    if (healedByNextRun) {
        out.add("central", std::string(zova::kRunMark), State::Note,
                "the last run did not end (killed, a power cut, a full disk or a fatal error): the next run heals "
                "what it left before its first store and processes again each table whose visit did not end; "
                "nothing needs doing by hand");
    }
    const std::string centralRefused = "the run ends with an error";
    if (checkTable({"central", registry, false, "the run creates it, listing the central directory as store 1", true,
                    kRegistryNeeds, "", RunOpen::Shared, centralRefused, healedByNextRun},
                   repair, out)) {
        stores = readStores(registry, out);
        if (stores.empty())
            out.add("central", std::string(zova::kRegistryTable) + std::string(zova::kTableExtension), State::Note,
                    "lists no store: the run visits nothing");
    } else if (platform::pathKind(registryFile).valueOr(platform::PathKind::Other) == platform::PathKind::Missing) {
        // Only a registry known to be missing is made by the run; one that
        // cannot be looked at was reported with the table.
        stores.push_back(Store{zova::kHeadOfficeStore, central});
    }

    const std::string balance = central + std::string(zova::kBalanceTable);
    if (checkTable({"central", balance, true, "the run ends with an error at the first changed table", true,
                    kBalanceNeeds, "", RunOpen::Shared, centralRefused, healedByNextRun},
                   repair, out)) {
        // An index that cannot be looked at was reported with the table.
        if (!platform::fileExists(balance + std::string(zova::kIndexExtension)).valueOr(true))
            out.add("central", std::string(zova::kBalanceTable) + std::string(zova::kIndexExtension), State::Note,
                    "missing: the run creates it with its tag");
        if (lockedWhole(balance + std::string(zova::kTableExtension)))
            out.add("central", std::string(zova::kBalanceTable) + std::string(zova::kTableExtension), State::Problem,
                    "another program holds a lock on the whole table (or is adding a row this moment): the run's "
                    "first new or changed row ends it with \"Lock required\" or \"Append lock failed\"; check "
                    "again, and if it stays, close the program that holds it");
    }

    checkTable({"central", central + std::string(zova::kLogTable), false, "the run creates it at the first visit",
                true, kLogNeeds, "", RunOpen::Shared, centralRefused, healedByNextRun},
               repair, out);
}

// The work table: "mem:_mov" where the file system takes that name, else
// "tmp\_mov", which needs the folder tmp. Whether the name is taken is asked
// without creating anything: opening a file of that name that does not
// exist says "file not found" where the name is good. For a working folder
// that takes new files.
void checkWorkTable(const std::string& work, Findings& out) {
    const std::string table = std::string(zova::kWorkTable) + std::string(zova::kTableExtension);
    const platform::Result<platform::File> probe = tools::openFile(table, platform::Share::Shared, true);
    if (probe.ok() || probe.osCode() == platform::kDosFileNotFound) return;
    // Any failure of the first name makes the movement job try the second.
    const std::string fallback = std::string(zova::kFallbackWorkTable) + std::string(zova::kTableExtension);
    const std::string tmp = fallback.substr(0, fallback.find_last_of("\\/"));
    const std::string why = "this file system refuses the name " + table + " " + tools::dosError(probe.status());
    const platform::Result<platform::PathKind> kind = platform::pathKind(tmp);
    const platform::Result<bool> writable =
        kind.ok() && *kind == platform::PathKind::Directory ? platform::canWrite(tmp) : platform::Result<bool>(false);
    if (!kind.ok() || !writable.ok()) {
        out.add("program", work, State::Problem,
                why + ", and the folder " + tmp + " " +
                    cannotBeLookedAt(kind.ok() ? writable.status() : kind.status()) +
                    ": whether the movement job can make its work table as " + fallback + " cannot be told");
        return;
    }
    if (*writable) {
        out.add("program", work, State::Note, why + ": the movement job makes its work table as " + fallback);
        return;
    }
    out.add("program", work, State::Problem,
            why + ", and there is no folder " + tmp + " it can write in: the movement job ends the run with "
                  "\"Create error: " + fallback + " (DOS Error 3)\"; create the folder " + tmp + " here (or install "
                  "the program in a folder of its own that it can write, such as C:\\zova)");
}

void checkProgramFiles(Findings& out) {
    const std::string log = programLogPath();
    const std::string dir = log.substr(0, log.find_last_of("/\\") + 1);
    if (!checkWritable("program", log, dir, "the run's log lines are lost", out))
        out.add("program", log.substr(dir.size()), State::Ok, "can be written, in " + dir);

    const platform::Result<std::string> work = platform::workingDirectory();
    const platform::Result<bool> writable =
        work.ok() ? platform::canWrite(*work) : platform::Result<bool>(work.status());
    if (!writable.ok())
        out.add("program", work.valueOr("."), State::Problem,
                "the working folder " + cannotBeLookedAt(writable.status()) +
                    ": whether the movement job can make its work table cannot be told");
    else if (!*writable)
        out.add("program", *work, State::Problem,
                "the working folder is read-only: the movement job cannot make its work table");
    else
        checkWorkTable(*work, out);
    const std::string workTable = std::string(zova::kWorkTable) + std::string(zova::kTableExtension);
    const platform::Result<bool> left = platform::fileExists(workTable);
    if (!left.ok())
        out.add("program", std::string(zova::kWorkTable) + std::string(zova::kTableExtension), State::Problem,
                cannotBeLookedAt(left.status()) + ": whether a run left its work table behind cannot be told");
    else if (*left)
        out.add("program", std::string(zova::kWorkTable) + std::string(zova::kTableExtension), State::Note,
                "a work table left by a run that did not end; the next run drops it");
}

void checkStore(const Store& store, const std::vector<Store>& before, bool repair, Findings& out) {
    const std::string where = "store " + std::to_string(store.number);
    const std::string& dir = store.directory;
    if (!endsWithSeparator(dir))
        out.add(where, dir, State::Problem,
                "the directory does not end with \\: the run looks for files named \"" + dir +
                    std::string(zova::kProductTable) + std::string(zova::kTableExtension) + "\" beside the folder");
    for (const Store& other : before)
        if (sameDirectoryKey(other.directory) == sameDirectoryKey(dir)) {
            out.add(where, dir, State::Problem,
                    "the same directory as store " + std::to_string(other.number) +
                        ": that store rewrites the signature files first, so this one never gets rows");
            return;
        }
    if (endsWithSeparator(dir) &&
        !directoryThere(where, dir, "the run skips the store without a word and still stamps its registry row",
                        out))
        return;

    for (std::string_view table : {zova::kProductTable, zova::kMovementTable}) {
        const std::string base = dir + std::string(table);
        const bool product = table == zova::kProductTable;
        const std::string nextRun = nextRunProcesses(dir, table) ? "next run: processed (changed since the last visit)"
                                                                 : "next run: unchanged, not processed";
        // The product table of a store other than the head office is opened
        // exclusively; a refused open is quiet there. A movement table the run
        // cannot open ends the run.
        const bool exclusive = product && store.number != zova::kHeadOfficeStore;
        const std::string refused =
            product ? "the run skips the store's products (\"Nao conseguiu acessar\") and, as their rows then lack "
                      "their movement totals, leaves its movements for the next run too"
                    : "the run ends with an error (\"Workarea not in use\")";
        if (!checkTable({where, base, true, "the run skips it without a word", false,
                         product ? kProductNeeds : kMovementNeeds, nextRun,
                         exclusive ? RunOpen::Exclusive : RunOpen::Shared, refused},
                        repair, out))
            continue;
        const std::string signature = base + std::string(zova::kSignatureExtension);
        const platform::Result<bool> signed_ = platform::fileExists(signature);
        if (!signed_.ok()) {
            out.add(where, std::string(table) + std::string(zova::kSignatureExtension), State::Problem, cannotBeLookedAt(signed_.status()));
        } else if (*signed_) {
            const platform::Result<platform::File> file = tools::openFile(signature, platform::Share::Shared, true);
            if (!file.ok())
                out.add(where, std::string(table) + std::string(zova::kSignatureExtension), State::Problem,
                        "cannot be read " + tools::dosError(file.status()));
        }
        checkWritable(where, signature, dir,
                      "the visit cannot be recorded, and the run ends with a write error naming it", out, true);
    }
    checkTable({where, dir + std::string(zova::kSecondTable), false, "", true, kMovementNeeds, "",
                RunOpen::Exclusive, "the run ends with an error (\"Workarea not in use\")"},
               repair, out);
}

// A table's records and record length, read shared; nothing when it cannot
// be opened (reported with the table).
struct Shape {
    int64_t records = 0;
    int64_t recordLength = 0;
};
std::optional<Shape> shapeOf(dbfcdx::Engine& engine, const std::string& table) {
    try {
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.readOnly = true;
        options.alias = "MEASURED";
        if (!engine.open(table, options)) return std::nullopt;
        dbfcdx::WorkArea& area = engine.current();
        Shape shape{area.recCount(), 1};
        for (int pos = 1; pos <= area.fieldCount(); ++pos) shape.recordLength += area.fieldDesc(pos).length;
        return shape;
    } catch (const dbfcdx::RuntimeError&) {
        return std::nullopt;
    }
}

// Bytes an index entry takes, about, where the file gives no better figure.
constexpr int64_t kIndexBytesPerRow = 32;

void reportSpace(const std::string& item, const std::string& dir, uint64_t need, const std::string& what,
                 Findings& out) {
    // Free space is advice: where the system does not tell it, the check says so and goes on.
    const platform::Result<uint64_t> free = platform::freeSpace(dir);
    if (!free.ok())
        out.add(item, "free space", State::Note,
                "cannot be told for " + dir + " " + tools::dosError(free.status()));
    else if (*free < need)
        out.add(item, "free space", State::Problem,
                megabytes(*free) + " free in " + dir + ", the next run needs about " + megabytes(need) + " (" + what +
                    "): it would end with DOS Error 112 (disk full)");
    else
        out.add(item, "free space", State::Ok,
                megabytes(*free) + " free in " + dir + "; the next run needs about " + megabytes(need) + " (" + what +
                    ")");
}

// What the next run writes, estimated from the tables' sizes: the balance
// rows it adds (each store's products beyond the rows it has), with their
// index keys, in the central directory; the largest work table (a copy of
// a movement table's rows, with its index) in the working folder.
void checkFreeSpace(const std::string& central, const std::vector<Store>& stores, Findings& out) {
    // A central directory that cannot be looked at was reported with the directory.
    if (!endsWithSeparator(central) ||
        platform::pathKind(central).valueOr(platform::PathKind::Other) != platform::PathKind::Directory)
        return;
    dbfcdx::Engine engine;
    const std::string balance = central + std::string(zova::kBalanceTable) + std::string(zova::kTableExtension);
    const std::optional<Shape> balanceShape = shapeOf(engine, balance);
    if (!balanceShape) return;
    std::map<int, int64_t> rowsOfStore;
    {
        dbfcdx::WorkArea& area = engine.current();
        const int storeField = area.fieldPos("floja");
        for (int64_t n = 1; storeField > 0 && n <= balanceShape->records; ++n) {
            area.goTo(n);
            ++rowsOfStore[int(area.getNumber(storeField))];
        }
        engine.closeAll();
    }
    int64_t perRow = kIndexBytesPerRow;
    // An index that cannot be listed leaves the estimate at its default.
    if (const auto cdx = platform::listFile(central + std::string(zova::kBalanceTable) + std::string(zova::kIndexExtension));
        cdx.ok() && balanceShape->records > 0)
        perRow = std::max(perRow, cdx->size / balanceShape->records);
    perRow += balanceShape->recordLength;

    uint64_t centralNeed = 0, workNeed = 0;
    for (const Store& store : stores) {
        if (!endsWithSeparator(store.directory)) continue;
        if (nextRunProcesses(store.directory, zova::kProductTable))
            if (const auto products = shapeOf(engine, store.directory + std::string(zova::kProductTable)))
                centralNeed += uint64_t(std::max<int64_t>(0, products->records - rowsOfStore[store.number]) * perRow);
        if (nextRunProcesses(store.directory, zova::kMovementTable))
            if (const auto movements = shapeOf(engine, store.directory + std::string(zova::kMovementTable)))
                workNeed = std::max(workNeed,
                                    uint64_t(movements->records * (movements->recordLength + kIndexBytesPerRow)));
        engine.closeAll();
    }
    reportSpace("central", central, centralNeed, "the balance rows it adds, with their index keys", out);
    // A working folder that cannot be named is measured as ".", the same folder.
    reportSpace("program", platform::workingDirectory().valueOr("."), workNeed,
                "the largest work table, with its index", out);
}

}  // namespace

std::string programLogPath() { return zova::programLogBeside(platform::executablePath()); }

// A run holds the registry's run guard for as long as it runs.
platform::Result<bool> runUnderWay(const std::string& registryFile) {
    platform::Result<platform::File> file = tools::openFile(registryFile, platform::Share::Shared, true);
    if (!file.ok()) {
        // No registry, or one held or refused: the registry's own check
        // says so. Any other failure cannot tell.
        const platform::Status& why = file.status();
        if (why.notFound() || why.sharingConflict() || why.accessDenied()) return false;
        return why;
    }
    const platform::Status locked = file->lock(dbfcdx::locks::kRunGuardOffset, 1, platform::LockKind::Shared, false);
    if (locked.ok()) {
        (void)file->unlock(dbfcdx::locks::kRunGuardOffset, 1);  // closing the file releases it anyway
        return false;
    }
    if (locked.lockConflict()) return true;
    return locked;
}

void checkChain(bool repair, Findings& out) {
    const std::optional<std::string> central = checkSettings(out);
    std::vector<Store> stores;
    if (central) checkCentral(*central, repair, out, stores);
    checkProgramFiles(out);
    std::vector<Store> before;
    for (const Store& store : stores) {
        checkStore(store, before, repair, out);
        before.push_back(store);
    }
    if (central) checkFreeSpace(*central, stores, out);
}

}  // namespace chaincheck
