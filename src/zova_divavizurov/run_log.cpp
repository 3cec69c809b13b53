#include "zova_divavizurov/run_log.h"

#include <string>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/text_format.h"
#include "platform/platform.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/table_schema.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/engine_calls.h"
#include "zova_divavizurov/routine_names.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/signature_file.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

using dbfcdx::Timestamp;
using dbfcdx::Value;

// Opens the run-log table (created when missing) in a new work area. Made
// only where no file is: a log that appeared meanwhile is not replaced.
dbfcdx::WorkArea& openLogTable(dbfcdx::Engine& engine, std::string_view centralDir) {
    const std::string logName = std::string(centralDir) + std::string(kLogTable);
    if (!fileThere(logName + std::string(kTableExtension))) create(engine, logName, logFields(), dbfcdx::Creation::New);
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    options.newArea = true;
    (void)open(engine, logName, options);  // refused: the area stays empty and the append or go-to fails
    return engine.current();
}

// A number right-aligned in `width` and stripped of its leading blanks
// (asterisks when it does not fit).
std::string fitted(int64_t n, int width) {
    const std::string text = dbfcdx::formatNumber(double(n), width, 0);
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

double elapsedSeconds(Timestamp to, Timestamp from) {
    // From the day and millisecond counts directly, so whole seconds stay
    // whole (a day fraction times 86400 can land just below them and lose a
    // second when cut).
    return double(to.jd - from.jd) * 86400.0 + double(to.ms - from.ms) / 1000.0;
}

int64_t startVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit, CallSite calledFrom) {
    const RoutineScope frame(routine::kVisitRecord, calledFrom);
    const int callerArea = engine.currentNumber();
    dbfcdx::WorkArea& logTable = openLogTable(engine, ctx.centralDirectory);

    const Timestamp tableStamp = visit.tableTimestamp();
    const Timestamp opened = clockNow();
    appendBlankRecord(logTable);
    put(logTable, kLogStoreField, Value::number(ctx.storeNumber));
    put(logTable, kLogDirectoryField, Value::chars(visit.storeDir));
    put(logTable, kLogTableField, Value::chars(visit.table));
    put(logTable, kLogTableStampField, Value::ofTimestamp(tableStamp));
    put(logTable, kLogOpenedField, Value::ofTimestamp(opened));
    const int64_t logRecNo = logTable.recNo();

    const std::string signatureFile = signatureFileName(visit.storeDir, visit.table);
    const std::string previous = readSignatureFile(signatureFile).value_or(std::string());  // none: empty
    const std::string history = visitHistory(visit.changed, visit.storeDir, visit.table, tableStamp);
    // A changed table keeps the signature it had until a job has read it.
    const std::string first = visit.changed ? firstLineOf(previous) : signatureLine(visit.entry);
    writeSignatureFile(signatureFile, visitStartForm(first, previous, opened, history));

    reportLine();
    reportLine("============= em " + timestampText(opened) + " :");
    reportLine(history);

    close(logTable);
    engine.select(callerArea);
    return logRecNo;
}

void endVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit, const JobCounts& counts,
              CallSite calledFrom) {
    const RoutineScope frame(routine::kVisitRecord, calledFrom);
    const int callerArea = engine.currentNumber();
    dbfcdx::WorkArea& logTable = openLogTable(engine, ctx.centralDirectory);

    goTo(logTable, visit.logRecNo);
    lockCurrentRecord(logTable);
    const Timestamp closed = clockNow();
    put(logTable, kLogClosedField, Value::ofTimestamp(closed));
    put(logTable, kLogRecordsField, Value::number(double(counts.records)));
    put(logTable, kLogAddedField, Value::number(double(counts.additions)));
    put(logTable, kLogUpdatedField, Value::number(double(counts.updates)));
    const Timestamp opened = get(logTable, kLogOpenedField).ts;
    const std::string elapsed = elapsedText(elapsedSeconds(closed, opened));

    const std::string signatureFile = signatureFileName(visit.storeDir, visit.table);
    // A visit that is not done leaves the previous signature (the start of
    // this visit kept it), so the next run processes the table again.
    const std::string first = counts.done ? signatureLine(visit.entry)
                                          : firstLineOf(readSignatureFile(signatureFile).value_or(std::string()));
    writeSignatureFile(signatureFile, visitEndForm(first, VisitSummary{opened, closed, counts.records,
                                                                       counts.additions, counts.updates, elapsed}));

    if (counts.records > 0) {
        reportLine("Atualizou " + countText(counts.updates + counts.additions) + " registros");
        reportLine("Processou " + countText(counts.records) + " registros em " + elapsed);
    } else {
        reportLine(std::string(kNotReadText) + trim(visit.storeDir) + trim(visit.table));
    }

    close(logTable);
    engine.select(callerArea);
}

std::string elapsedText(double seconds, std::string_view units) {
    const bool showHours = units.find('H') != std::string_view::npos;
    const bool showMinutes = units.find('M') != std::string_view::npos;
    const bool showSeconds = units.find('S') != std::string_view::npos;

    const int64_t days = int64_t(seconds / 86400);
    if (days > 0) seconds -= double(days) * 86400;
    const int64_t hours = showHours ? int64_t(seconds / 3600) : 0;
    const int64_t minutes = showMinutes ? int64_t((seconds - double(hours) * 3600) / 60) : 0;
    const int64_t secs = showSeconds ? int64_t(seconds - double(hours) * 3600 - double(minutes) * 60) : 0;

    std::string text;
    if (days > 0) text += fitted(days, 3) + "dd";
    if (hours > 0) text += fitted(hours, 2) + "h";
    if (minutes > 0) text += fitted(minutes, 2) + "m";
    if (hours + minutes + days == 0 || showSeconds) text += fitted(secs, 2) + "s";
    return text;
}

}  // namespace zova
