// The check of the whole chain: settings, central directory, program log,
// work tables' folder, and every store the registry lists.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "chaincheck.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/table/dbf_format.h"
#include "inifiles/tinifile.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/visit.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/text_forms.h"

namespace chaincheck {

namespace {

using zova::Store;

// The program's file name, beside which chaincheck is installed.
constexpr std::string_view kProgramName = "zova_divavizurov";

constexpr std::string_view kNumber = "NFIBY";
constexpr std::string_view kDate = "D";
constexpr std::string_view kTimestamp = "@T";
constexpr std::string_view kChars = "C";

// The fields each table's readers and writers in the program use.
const std::vector<FieldNeed> kRegistryNeeds = {{"floja", kNumber}, {"diretorio", kChars}, {"fdataref", kTimestamp}};
const std::vector<FieldNeed> kBalanceNeeds = {
    {"pcod", kNumber},  {"floja", kNumber}, {"pdatacad", kDate}, {"pdatacomp", kDate}, {"fdataref", kTimestamp},
    {"peatual", kNumber}, {"se", kNumber},  {"ss", kNumber},     {"sebal", kNumber},   {"ssbal", kNumber},
    {"setf", kNumber},  {"sstf", kNumber},  {"sst1", kNumber},   {"sst2", kNumber},    {"sst3", kNumber},
    {"sst4", kNumber},  {"sst5", kNumber},  {"tendencia", kChars}};
const std::vector<FieldNeed> kLogNeeds = {
    {"floja", kNumber},       {"diretorio", kChars},    {"tabela", kChars},    {"fdataref", kTimestamp},
    {"situacao", kChars},     {"dataopen", kTimestamp}, {"datafech", kTimestamp}, {"registros", kNumber},
    {"adicoes", kNumber},     {"updates", kNumber}};
const std::vector<FieldNeed> kProductNeeds = {{"pcod", kNumber}, {"peatual", kNumber}, {"pdatacad", kDate}};
const std::vector<FieldNeed> kMovementNeeds = {{"pcod", kNumber},  {"mfges", kChars},    {"mquant", kNumber},
                                               {"mdata", kDate},   {"mtipoven", kChars}, {"mcodforc", kNumber}};

bool endsWithSeparator(std::string_view dir) { return !dir.empty() && (dir.back() == '\\' || dir.back() == '/'); }

std::string megabytes(uint64_t bytes) {
    return std::to_string((bytes + 1024 * 1024 - 1) / (1024 * 1024)) + " MB";
}

// A directory's name compared as one: the name the system opens, letter
// case ignored, without a trailing separator.
std::string sameDirectoryKey(std::string_view dir) {
    // A name that cannot be resolved now is compared as written.
    std::string key = platform::nativePath(dir).valueOr(std::string(dir));
    std::replace(key.begin(), key.end(), '\\', '/');
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return key;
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
        out.add(where, dir, State::Problem,
                "cannot be looked at (DOS Error " + std::to_string(kind.osCode()) + "): " + missingMeans);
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

// A file the run writes whole or appends to: the file itself when it
// exists, else its directory, must take writes.
// Returns true when a problem was reported.
bool checkWritable(const std::string& where, const std::string& file, const std::string& dir,
                   const std::string& failureMeans, Findings& out) {
    // What cannot be told counts as there and as not writable: reported.
    const bool exists = platform::pathKind(file).valueOr(platform::PathKind::File) != platform::PathKind::Missing;
    if (platform::canWrite(exists ? file : dir).valueOr(false)) return false;
    out.add(where, file.substr(dir.size()), State::Problem,
            std::string(exists ? "read-only" : "its folder is read-only") + ": " + failureMeans);
    return true;
}

std::string checkSettings(Findings& out) {
    const std::string settings(zova::kSettingsFileName);
    std::string central;
    if (!platform::fileExists(settings).valueOr(true)) {  // cannot be told: the lookup below reports it
        central = std::string(zova::kDefaultCentral);
        out.add("settings", settings, State::Note,
                "missing in " + platform::workingDirectory().valueOr(".") + ": the run creates it empty and uses " +
                    central);
    } else {
        central = zova::XGETENV(zova::kCentralSetting, zova::kDefaultCentral);
        out.add("settings", settings, State::Ok, std::string(zova::kCentralSetting) + "=" + central);
    }
    if (!endsWithSeparator(central))
        out.add("settings", std::string(zova::kCentralSetting), State::Problem,
                "\"" + central + "\" does not end with \\: the run would use files named \"" + central +
                    std::string(zova::kBalanceTable) + ".dbf\" beside the folder instead of inside it");
    return central;
}

// The registry's stores as the run takes them, read without stamping.
std::vector<Store> readStores(const std::string& registry, Findings& out) {
    std::vector<Store> stores;
    try {
        dbfcdx::Engine engine;
        dbfcdx::OpenOptions options;
        options.mode = dbfcdx::OpenMode::Shared;
        options.readOnly = true;
        if (!engine.open(registry, options)) return stores;
        dbfcdx::WorkArea& area = engine.current();
        const int64_t count = area.recCount();
        for (int64_t n = 1; n <= count; ++n) {
            area.goTo(n);
            const double number = area.get("floja").num;
            const std::string dir = zova::trim(area.get("diretorio").str);
            if (zova::registryListsStore(number, dir, stores)) stores.push_back(Store{int(number), dir});
        }
    } catch (const dbfcdx::RuntimeError& e) {
        out.add("central", std::string(zova::kRegistryTable) + ".dbf", State::Problem,
                "its rows cannot be read: " + e.message());
    }
    return stores;
}

// A run holds the registry's run guard for as long as it runs.
void checkNoRunUnderWay(const std::string& registry, Findings& out) {
    platform::Result<platform::File> file = platform::File::open(registry, platform::Share::Shared, true);
    if (!file.ok()) return;  // the table's own check reports why
    if (file->lock(dbfcdx::dbf::kRunGuardOffset, 1, platform::LockKind::Shared, false).ok()) {
        (void)file->unlock(dbfcdx::dbf::kRunGuardOffset, 1);  // closing the file releases it anyway
        return;
    }
    out.add("central", std::string(zova::kRegistryTable) + ".dbf", State::Problem,
            "a run is under way now: a run started meanwhile waits for it; check again when it has ended");
}

void checkCentral(const std::string& central, bool repair, Findings& out, std::vector<Store>& stores) {
    const bool separator = endsWithSeparator(central);
    if (separator && !directoryThere("central", central, "the run cannot open its tables", out)) return;
    if (separator && !platform::canWrite(central).valueOr(false))
        out.add("central", central, State::Problem,
                "read-only: the run cannot write its tables there and ends with an error");

    const std::string registry = central + std::string(zova::kRegistryTable);
    if (checkTable({"central", registry, false, "the run creates it, listing the central directory as store 1", true,
                    kRegistryNeeds, ""},
                   repair, out)) {
        checkNoRunUnderWay(registry + std::string(zova::kTableExtension), out);
        stores = readStores(registry, out);
        if (stores.empty())
            out.add("central", std::string(zova::kRegistryTable) + ".dbf", State::Note,
                    "lists no store: the run visits nothing");
    } else if (platform::pathKind(registry + std::string(zova::kTableExtension)).valueOr(platform::PathKind::File) ==
               platform::PathKind::Missing) {
        stores.push_back(Store{zova::kHeadOfficeStore, central});
    }

    const std::string balance = central + std::string(zova::kBalanceTable);
    if (checkTable({"central", balance, true, "the run ends with an error at the first changed table", true,
                    kBalanceNeeds, ""},
                   repair, out) &&
        !platform::fileExists(balance + std::string(zova::kIndexExtension)).valueOr(true))
        out.add("central", std::string(zova::kBalanceTable) + ".cdx", State::Note,
                "missing: the run creates it with its tag");

    checkTable({"central", central + std::string(zova::kLogTable), false, "the run creates it at the first visit",
                true, kLogNeeds, ""},
               repair, out);

    // The balance table and its index grow by at most their own size in a run.
    if (separator) {
        uint64_t used = 0;
        for (std::string_view ext : {zova::kTableExtension, zova::kIndexExtension})
            if (const auto entry = platform::listFile(balance + std::string(ext)); entry.ok())
                used += uint64_t(entry->size);
        const platform::Result<uint64_t> free = platform::freeSpace(central);
        if (!free.ok())
            out.add("central", "free space", State::Note, "cannot be told for " + central);
        else if (*free < used)
            out.add("central", "free space", State::Problem,
                    megabytes(*free) + " free, less than the balance table and its index take (" + megabytes(used) +
                        "): the run may end with DOS Error 112");
        else
            out.add("central", "free space", State::Ok,
                    megabytes(*free) + " free; the balance table and its index take " + megabytes(used));
    }
}

void checkProgramFiles(Findings& out) {
    const std::string self = platform::executablePath();
    const size_t slash = self.find_last_of("/\\");
    const std::string dir = slash == std::string::npos ? std::string("./") : self.substr(0, slash + 1);
    const bool exe = self.ends_with(".exe") || self.ends_with(".EXE");
    const std::string log = dir + std::string(kProgramName) + (exe ? ".exe" : "") +
                            std::string(zova::kProgramLogSuffix);
    if (!checkWritable("program", log, dir, "the run's log lines are lost", out))
        out.add("program", log.substr(dir.size()), State::Ok, "can be written, in " + dir);

    const std::string work = platform::workingDirectory().valueOr(".");
    if (!platform::canWrite(work).valueOr(false))
        out.add("program", work, State::Problem,
                "the working folder is read-only: the movement job cannot make its work table");
    if (platform::fileExists(std::string(zova::kWorkTable) + std::string(zova::kTableExtension)).valueOr(false))
        out.add("program", std::string(zova::kWorkTable) + ".dbf", State::Note,
                "a work table left by a run that did not end; the next run drops it");
}

void checkStore(const Store& store, const std::vector<Store>& before, bool repair, Findings& out) {
    const std::string where = "store " + std::to_string(store.number);
    const std::string& dir = store.directory;
    if (!endsWithSeparator(dir))
        out.add(where, dir, State::Problem,
                "the directory does not end with \\: the run looks for files named \"" + dir +
                    std::string(zova::kProductTable) + ".dbf\" beside the folder");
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
        if (!checkTable({where, base, true, "the run skips it without a word", false,
                         product ? kProductNeeds : kMovementNeeds, nextRun},
                        repair, out))
            continue;
        const std::string signature = base + std::string(zova::kSignatureExtension);
        if (platform::fileExists(signature).valueOr(true)) {  // cannot be told: the open below says why
            const platform::Result<platform::File> file =
                platform::File::open(signature, platform::Share::Shared, true);
            if (!file.ok())
                out.add(where, std::string(table) + ".sync", State::Problem,
                        "cannot be read (DOS Error " + std::to_string(file.osCode()) + ")");
        }
        checkWritable(where, signature, dir,
                      "the visit cannot be recorded, so the run processes the table again every time", out);
    }
    checkTable({where, dir + std::string(zova::kSecondTable), false, "", true, kMovementNeeds, ""},
               repair, out);
}

}  // namespace

void checkChain(bool repair, Findings& out) {
    const std::string central = checkSettings(out);
    std::vector<Store> stores;
    checkCentral(central, repair, out, stores);
    checkProgramFiles(out);
    std::vector<Store> before;
    for (const Store& store : stores) {
        checkStore(store, before, repair, out);
        before.push_back(store);
    }
}

}  // namespace chaincheck
