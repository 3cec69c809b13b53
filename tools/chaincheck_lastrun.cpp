// What the last run did, store by store, from what it recorded: the start
// it stamped into the registry, its visits in the run log, the signature
// files beside the store tables, the lines of the program log and the run
// mark. The program's own report and exit code cannot say that a store was
// skipped (a folder or table missing, a table held by another program, a
// directory without its trailing separator); this does.
#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "chaincheck.h"
#include "base/ascii.h"
#include "base/date.h"
#include "tool_chain.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/error.h"
#include "dbfcdx/table/dbf_table.h"
#include "platform/platform.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/heal.h"
#include "zova_divavizurov/signature_file.h"
#include "zova_divavizurov/text_forms.h"

namespace chaincheck {

namespace {

using dbfcdx::Timestamp;
using zova::Store;

bool before(Timestamp a, Timestamp b) { return a.jd < b.jd || (a.jd == b.jd && a.ms < b.ms); }

// The nightly job runs once a day: a last run on record that started longer
// ago than this, with the job since, is a run that stopped before it stamped
// the registry (its own report and exit code say why). The records cannot
// tell that a run was attempted, so this is a hint, not a problem.
constexpr double kLongAgoDays = 20.0 / 24.0;

using tools::cannotBeLookedAt;
using tools::endsWithSeparator;

// One visit as the run log holds it.
struct LoggedVisit {
    int64_t record = 0;
    Timestamp tableStamp;  // the table file's date and time when the visit started
    Timestamp opened;
    Timestamp closed;      // empty: the visit did not end (or its table was unchanged)
    int64_t records = 0, added = 0, updated = 0;
};

struct LastRun {
    Timestamp start;                                              // empty: no run recorded
    std::vector<zova::RegistryRow> rows;
    std::map<std::pair<int, std::string>, LoggedVisit> visits;   // (store, table) -> its visit in the run
    int64_t lastRecord = 0;                                       // the run's last visit
    std::pair<int, std::string> lastVisited;
};

// The registry's rows; the run's start is the latest stamp it gave them.
bool readRegistry(const std::string& central, LastRun& run, Findings& out) {
    const std::string registry = central + std::string(zova::kRegistryTable);
    const std::string item = std::string(zova::kRegistryTable) + std::string(zova::kTableExtension);
    const platform::Result<bool> there = platform::fileExists(registry + std::string(zova::kTableExtension));
    if (!there.ok()) {
        out.add("central", item, State::Problem, cannotBeLookedAt(there.status()));
        return false;
    }
    if (!*there) {
        out.add("central", item, State::Problem, "missing: no run has made it, so there is no last run to tell about");
        return false;
    }
    dbfcdx::Engine engine;
    if (!engine.open(registry, readOnlyShared())) {
        out.add("central", item, State::Problem,
                "cannot be read: held by another program, or refused " +
                    dbfcdx::dosErrorText(engine.lastRefusal().osCode));
        return false;
    }
    run.rows = zova::readRegistry(engine.current());
    for (const zova::RegistryRow& row : run.rows)
        if (row.listed && before(run.start, row.listedAt)) run.start = row.listedAt;
    return true;
}

// The run log's visits from the run's start on, read from the end back. A
// run visits the tables in the registry's order, each once, so a table that
// does not come before the one read after it belongs to an earlier run (one
// started the same second, as under a frozen clock). False, with the
// reason reported, when the visits cannot be read: then nothing can be said
// of any table.
bool readVisits(const std::string& central, LastRun& run, Findings& out) {
    const std::string log = central + std::string(zova::kLogTable);
    const platform::Result<bool> there = platform::fileExists(log + std::string(zova::kTableExtension));
    if (!there.ok()) {
        out.add("central", std::string(zova::kLogTable) + std::string(zova::kTableExtension), State::Problem,
                cannotBeLookedAt(there.status()) + ": the visits cannot be read");
        return false;
    }
    if (!*there) return true;  // no visit recorded yet
    dbfcdx::Engine engine;
    if (!engine.open(log, readOnlyShared())) {
        out.add("central", std::string(zova::kLogTable) + std::string(zova::kTableExtension), State::Problem,
                "held by another program: the visits cannot be read");
        return false;
    }
    std::map<std::pair<int, std::string>, size_t> order;
    for (const Store& store : zova::listedStores(run.rows))
        for (std::string_view table : {zova::kProductTable, zova::kMovementTable})
            order.emplace(std::make_pair(store.number, std::string(table)), order.size());
    size_t next = order.size();
    dbfcdx::WorkArea& area = engine.current();
    for (int64_t n = area.recCount(); n >= 1; --n) {
        area.goTo(n);
        LoggedVisit v;
        v.record = n;
        v.opened = area.get(zova::kLogOpenedField).ts;
        if (before(v.opened, run.start)) break;
        v.tableStamp = area.get(zova::kLogTableStampField).ts;
        v.closed = area.get(zova::kLogClosedField).ts;
        v.records = int64_t(area.get(zova::kLogRecordsField).num);
        v.added = int64_t(area.get(zova::kLogAddedField).num);
        v.updated = int64_t(area.get(zova::kLogUpdatedField).num);
        const std::pair<int, std::string> key{int(area.get(zova::kLogStoreField).num),
                                              base::lowerAscii(zova::trim(area.get(zova::kLogTableField).str))};
        const auto position = order.find(key);
        if (position == order.end()) continue;  // a store no longer listed
        if (position->second >= next) break;
        next = position->second;
        if (run.lastRecord == 0) {
            run.lastRecord = n;
            run.lastVisited = key;
        }
        run.visits.emplace(key, v);
    }
    return true;
}

std::string timeOf(Timestamp t) { return zova::timestampText(t).substr(11, 8); }

// The last line of a signature file (its history's newest line).
std::string lastLineOf(const std::string& content) {
    const size_t at = content.rfind(zova::kLineBreak);
    return at == std::string::npos ? content : content.substr(at + zova::kLineBreak.size());
}

// The signature file's first line names the table as the visit found it:
// the visit was recorded as done.
bool recordedAsDone(const std::string& signature, const LoggedVisit& v) {
    const zova::RecordedSignature recorded = zova::parseSignatureFile(signature);
    return recorded.date == dbfcdx::Date{v.tableStamp.jd} && recorded.time.substr(0, 8) == timeOf(v.tableStamp);
}

// A table that holds fewer records than its header promises is still being
// copied, or lost its end: the header's count and the records held. Nothing
// when it is whole, or gone, held by another program or refused since (the
// run's record of the visit stands then); a failure when it cannot be read.
platform::Result<std::optional<std::pair<int64_t, int64_t>>> cutShort(const std::string& table) {
    using Found = std::optional<std::pair<int64_t, int64_t>>;
    try {
        const platform::Result<std::unique_ptr<dbfcdx::DbfTable>> file =
            dbfcdx::DbfTable::open(table, platform::Share::Shared, true);
        const platform::Status& why = file.status();
        if (why.notFound() || why.sharingConflict() || why.accessDenied()) return Found();
        if (!file.ok()) return file.status();
        const dbfcdx::DbfTable::Extent e = (*file)->readExtent();
        if (e.headerCount > e.wholeRecords) return Found(std::make_pair(e.headerCount, e.wholeRecords));
    } catch (const dbfcdx::RuntimeError& e) {
        // A header that cannot be a table's is not one cut short; a read
        // that failed cannot tell.
        if (e.osCode != 0) return platform::Status(platform::Status::Kind::Other, e.osCode);
    }
    return Found();
}

std::string counts(const LoggedVisit& v) {
    return std::to_string(v.records) + " records read, " + std::to_string(v.added) + " rows added, " +
           std::to_string(v.updated) + " updated";
}

// Why a table the run lists has no visit in the run: what is missing now.
std::string whyNotVisited(const std::string& dir, std::string_view table) {
    if (!endsWithSeparator(dir))
        return "the store's directory does not end with \\, so the run looked for \"" + dir + std::string(table) +
               std::string(zova::kTableExtension) + "\" beside the folder; correct it (stores remove, then stores add)";
    const platform::Result<platform::PathKind> kind = platform::pathKind(dir);
    if (!kind.ok()) return "the folder " + dir + " " + cannotBeLookedAt(kind.status());
    if (*kind != platform::PathKind::Directory)
        return "the folder " + dir + " is not there (or not reachable from here); bring it back";
    const std::string name = std::string(table) + std::string(zova::kTableExtension);
    const platform::Result<bool> there = platform::fileExists(dir + name);
    if (!there.ok()) return name + " in " + dir + " " + cannotBeLookedAt(there.status());
    if (!*there) return "there is no " + name + " in " + dir;
    return name + " was not there when the run reached the store; it is there now";
}

class Judge {
public:
    Judge(const LastRun& run, bool ended, Findings& out) : run_(run), ended_(ended), out_(out) {}

    void table(const Store& store, std::string_view table) {
        const std::string where = "store " + std::to_string(store.number);
        const std::string item(table);
        const auto found = run_.visits.find({store.number, std::string(table)});
        if (found == run_.visits.end()) {
            if (!ended_ && afterStop(store, table))
                out_.add(where, item, State::Problem,
                         runLive_ ? "not reached yet: the run is under way" : "not reached: the run ended before it");
            else
                out_.add(where, item, State::Problem, "skipped, no visit recorded: " + whyNotVisited(store.directory, table));
            return;
        }
        const LoggedVisit& v = found->second;
        // No signature file reads as an empty one: the visit was not recorded as done.
        const platform::Result<std::string> signatureRead =
            platform::readWholeFile(zova::signatureFileName(store.directory, table));
        if (!signatureRead.ok() && !signatureRead.notFound()) {
            out_.add(where, item + std::string(zova::kSignatureExtension), State::Problem,
                     "cannot be read " + tools::dosError(signatureRead.status()) +
                         ": whether the visit was recorded as done cannot be told");
            return;
        }
        const std::string signature = signatureRead.valueOr(std::string());
        const std::string opened = zova::timestampText(v.opened) + std::string(zova::kHistoryArrow);
        if (v.closed.empty()) {
            const std::string last = lastLineOf(signature);
            const bool unchanged = last.rfind(opened + std::string(zova::kUnchangedText), 0) == 0 ||
                                   (last.rfind(opened + std::string(zova::kChangedText), 0) != 0 &&
                                    recordedAsDone(signature, v));
            if (unchanged) {
                out_.add(where, item, State::Ok, "unchanged since the visit before, not processed");
            } else if (!ended_ && run_.lastRecord == v.record && runLive_) {
                out_.add(where, item, State::Problem, "being processed now");
            } else {
                out_.add(where, item, State::Problem,
                         "started at " + timeOf(v.opened) + " but did not end: the run stopped here; the next run "
                         "processes it again");
            }
            return;
        }
        const bool product = table == zova::kProductTable;
        if (!recordedAsDone(signature, v)) {
            if (product && v.records == 0)
                out_.add(where, item, State::Problem,
                         "skipped: the run could not open it (held by another program, or refused), and said \"" +
                             std::string(zova::kNotReadText) + store.directory + item +
                             "\"; the next run tries again");
            else if (!product && productsUnread_)
                out_.add(where, item, State::Problem,
                         "processed (" + counts(v) + "), but left for the next run: the store's products could not "
                         "be read, and their new rows need this table's totals");
            else
                out_.add(where, item, State::Problem,
                         "processed (" + counts(v) + "), but not recorded as done; the next run processes it again");
            productsUnread_ = product;
            return;
        }
        if (product) productsUnread_ = false;
        const std::string file = store.directory + item + std::string(zova::kTableExtension);
        const zova::RecordedSignature recorded = zova::parseSignatureFile(signature);
        const platform::Result<platform::DirEntry> now = platform::listFile(file);
        if (!now.ok() && !now.notFound()) {
            out_.add(where, item, State::Problem, item + std::string(zova::kTableExtension) + " " + cannotBeLookedAt(now.status()));
            return;
        }
        const platform::Result<std::optional<std::pair<int64_t, int64_t>>> shortBy = cutShort(file);
        if (!shortBy.ok()) {
            out_.add(where, item, State::Problem,
                     item + std::string(zova::kTableExtension) + " cannot be read " + tools::dosError(shortBy.status()) +
                         ": whether the run read it whole cannot be told");
            return;
        }
        if (*shortBy && now.ok() && double(now->size) == recorded.size) {
            out_.add(where, item, State::Problem,
                     "read while cut short: its header promises " + std::to_string((*shortBy)->first) +
                         " records, the file holds " + std::to_string((*shortBy)->second) +
                         " (a copy not finished?): the totals come from part of the table; once the copy is whole, "
                         "the next run processes it again");
            return;
        }
        out_.add(where, item, State::Ok,
                 v.records == 0 ? "processed an empty table (the report says \"" + std::string(zova::kNotReadText) +
                                      "...\")"
                                : "processed: " + counts(v));
    }

    void setRunLive(bool live) { runLive_ = live; }
    void newStore() { productsUnread_ = false; }

private:
    // Whether the run's last visit comes before this table in the run's order.
    bool afterStop(const Store& store, std::string_view table) const {
        if (run_.lastRecord == 0) return true;
        for (const Store& s : zova::listedStores(run_.rows)) {
            for (std::string_view t : {zova::kProductTable, zova::kMovementTable}) {
                if (s.number == run_.lastVisited.first && t == run_.lastVisited.second) return true;
                if (s.number == store.number && t == table) return false;
            }
        }
        return false;
    }

    const LastRun& run_;
    const bool ended_;
    Findings& out_;
    bool runLive_ = false;
    bool productsUnread_ = false;
};

// How long ago the run started, when that is long for a nightly job.
void sayWhenLongAgo(Timestamp start, Findings& out) {
    const double days = base::timestampDiffDays(zova::clockNow(), start);
    if (days <= kLongAgoDays) return;
    const std::string ago = days >= 2.0 ? std::to_string(int64_t(days)) + " days"
                                        : std::to_string(int64_t(days * 24.0)) + " hours";
    out.add("last run", std::string(zova::kRegistryTable) + std::string(zova::kTableExtension), State::Note,
            "the last run on record started " + ago + " ago: a run started since then stopped before it "
            "stamped the registry (its report's last lines and its exit code say why), or none was started");
}

// The program log's lines from the run's start on: the heal's repairs and
// what it only reports.
void readProgramLog(Timestamp start, Findings& out) {
    const std::string log = programLogPath();
    const platform::Result<std::string> read = platform::readWholeFile(log);
    if (read.notFound()) return;  // no line written yet
    if (!read.ok()) {
        // Its lines are notes: the night's verdict does not rest on them.
        out.add("program log", log, State::Note,
                "cannot be read " + tools::dosError(read.status()) +
                    ": the heal's lines of the last run are not shown");
        return;
    }
    const std::string& text = *read;
    const std::string from = zova::dateText(dbfcdx::Date{start.jd}) + " " + timeOf(start).substr(0, 5);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(zova::kLineBreak, at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + zova::kLineBreak.size();
        if (line.size() < from.size() || line.compare(0, from.size(), from) < 0) continue;
        const std::string message = line.size() > from.size() ? line.substr(from.size() + 1) : std::string();
        if (message.rfind("Reparo: ", 0) == 0 || message.rfind("Problema: ", 0) == 0 ||
            message.rfind("A execucao anterior", 0) == 0)
            out.add("program log", "", State::Note, line);
    }
}

}  // namespace

void checkLastRun(Findings& out) {
    const platform::Result<bool> settingsPresent = tools::settingsFilePresent();
    if (!settingsPresent.ok()) {
        out.add("settings", std::string(zova::kSettingsFileName), State::Problem,
                cannotBeLookedAt(settingsPresent.status()) + ": which central directory the run used cannot be told");
        return;
    }
    const std::string central = tools::centralDirectory(*settingsPresent);
    if (!*settingsPresent)
        out.add("settings", std::string(zova::kSettingsFileName), State::Note,
                // The folder's name only completes the text.
                "missing in " + platform::workingDirectory().valueOr(".") + ": the run used " + central);
    if (!endsWithSeparator(central))
        out.add("settings", std::string(zova::kCentralSetting), State::Problem,
                "\"" + central + "\" does not end with \\: the run used files named \"" + central +
                    std::string(zova::kRegistryTable) + std::string(zova::kTableExtension) + "\" beside the folder; correct the settings file");

    LastRun run;
    if (!readRegistry(central, run, out)) return;
    if (run.start.empty()) {
        out.add("central", std::string(zova::kRegistryTable) + std::string(zova::kTableExtension), State::Problem,
                "no run has stamped a store: there is no last run to tell about");
        return;
    }
    const bool visitsRead = readVisits(central, run, out);

    const platform::Result<bool> underWay =
        runUnderWay(central + std::string(zova::kRegistryTable) + std::string(zova::kTableExtension));
    const platform::Result<bool> marked = platform::fileExists(central + std::string(zova::kRunMark));
    // What cannot be told is reported, and the run is not taken to have ended.
    const bool live = underWay.valueOr(false);
    const bool markLeft = marked.valueOr(true);
    const std::string started = "started " + zova::timestampText(run.start);
    if (!underWay.ok())
        out.add("last run", std::string(zova::kRegistryTable) + std::string(zova::kTableExtension), State::Problem,
                started + "; whether it is still under way cannot be told: its run guard " +
                    cannotBeLookedAt(underWay.status()));
    else if (!marked.ok())
        out.add("last run", std::string(zova::kRunMark), State::Problem,
                started + "; whether it ended cannot be told: its run mark " + cannotBeLookedAt(marked.status()));
    else if (live)
        out.add("last run", std::string(zova::kRunMark), State::Problem, started + ", still under way");
    else if (markLeft)
        out.add("last run", std::string(zova::kRunMark), State::Problem,
                started + ", did not end: killed, a power cut, a full disk or a fatal error (the report's last "
                "lines name it); the next run heals what it left and processes again what it did not finish");
    else
        out.add("last run", "", State::Ok, started + ", ended normally");

    if (!live) sayWhenLongAgo(run.start, out);

    Judge judge(run, !live && !markLeft, out);
    judge.setRunLive(live);
    for (const zova::RegistryRow& row : run.rows) {
        if (!row.listed || !visitsRead) continue;
        const Store store{int(row.number), row.directory};
        if (before(row.listedAt, run.start)) {
            out.add("store " + std::to_string(store.number), store.directory, State::Note,
                    "not in the registry at the last run; the next run visits it");
            continue;
        }
        judge.newStore();
        for (std::string_view table : {zova::kProductTable, zova::kMovementTable}) judge.table(store, table);
    }
    readProgramLog(run.start, out);
}

}  // namespace chaincheck
