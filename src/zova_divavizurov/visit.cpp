// Change detection: a store table's directory entry against the signature
// recorded beside it at the latest visit that read it.
#include "zova_divavizurov/visit.h"

#include "zova_divavizurov/table_schema.h"

#include "platform/platform.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/routine_names.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_log.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

// Decides whether a store table has to be read again, and opens its visit when the table exists.
// checkTableChange compares the directory entry with the recorded signature; checkAndStartVisit
// copies its findings into a Visit and hands that to startVisit. An unlisted table returns early
// from both, before any signature is read or visit started.
TableChange checkTableChange(std::string_view storeDir, std::string_view table) {
    TableChange result;
    const std::optional<platform::DirEntry> listed =
        listedFile(std::string(storeDir).append(table).append(kTableExtension));
    if (!listed) return result;
    result.listed = true;
    result.entry = *listed;
    result.current = signatureLine(result.entry);
    const dbfcdx::Date entryDate = dbfcdx::makeDate(listed->year, listed->month, listed->day);
    const std::string entryTime = timeText(listed->hour, listed->minute, listed->second);

    const std::string signatureFile = signatureFileName(storeDir, table);
    // Without a signature file this stands: a table with nothing recorded counts as changed.
    result.changed = true;
    if (const std::optional<std::string> content = readSignatureFile(signatureFile)) {
        result.signatureFound = true;
        result.recorded = parseSignatureFile(*content);
        // A table last written before today counts as changed at every visit.
        result.changed = result.recorded.date < clockToday();
    }
    // Reached with a recorded date of today or later; now any difference in size, date or time
    // marks a change. Only the first eight characters of the recorded time, HH:MM:SS, are
    // compared.
    if (!result.changed) {
        result.changed = result.recorded.size != double(listed->size) || result.recorded.date != entryDate ||
                         std::string_view(result.recorded.time).substr(0, 8) != entryTime;
    }
    return result;
}

dbfcdx::Timestamp Visit::tableTimestamp() const { return fileTimestamp(entry); }

std::optional<Visit> checkAndStartVisit(dbfcdx::Engine& engine, const RunContext& ctx, std::string_view storeDir,
                                        std::string_view table, CallSite calledFrom) {
    const RoutineScope frame(routine::kChangeCheck, calledFrom);
    const TableChange change = checkTableChange(storeDir, table);
    if (!change.listed) return std::nullopt;
    Visit visit;
    visit.storeDir = std::string(storeDir);
    visit.table = std::string(table);
    visit.entry = change.entry;
    visit.changed = change.changed;
    // Comes last because startVisit is given the visit with its other fields already filled; the
    // record number it returns completes it.
    visit.logRecNo = startVisit(engine, ctx, visit);
    return visit;
}

}  // namespace zova
