#include "zova_divavizurov/run_log.h"

#include <string>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/text_format.h"
#include "platform/platform.h"
#include "zova_divavizurov/clock.h"
#include "zova_divavizurov/chain_layout.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/file_checks.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/signature_file.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

using dbfcdx::Timestamp;
using dbfcdx::Value;

// Both ends of a visit are this one routine of the fatal report's trace.
constexpr const char* kRoutine = "GRAVADADOSDOULTIMOARQUIVOPROCESSADO";

// Opens the run-log table (created when missing) in a new work area. Made
// only where no file is: a log that appeared meanwhile is not replaced.
dbfcdx::WorkArea& openLogTable(dbfcdx::Engine& engine, std::string_view centralDir) {
    const std::string logName = std::string(centralDir) + std::string(kLogTable);
    AT_LINE();
    if (!fileThere(logName + std::string(kTableExtension))) {
        AT_LINE();
        engine.create(logName, logFields(), dbfcdx::Creation::New);
    }
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    options.newArea = true;
    AT_LINE();
    (void)engine.open(logName, options);  // refused: the area stays empty and the append or go-to fails
    return engine.current();
}

// Seconds from `from` to `to`, with their fraction. Taken from the day and
// millisecond counts directly, so whole seconds stay whole (a day fraction
// times 86400 can land just below them and lose a second when cut).
double secondsBetween(Timestamp to, Timestamp from) {
    return double(to.jd - from.jd) * 86400.0 + double(to.ms - from.ms) / 1000.0;
}

// A number right-aligned in `width` and stripped of its leading blanks
// (asterisks when it does not fit).
std::string fitted(int64_t n, int width) {
    const std::string text = dbfcdx::formatNumber(double(n), width, 0);
    const size_t first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

const std::vector<dbfcdx::FieldDesc>& logFields() {
    static const std::vector<dbfcdx::FieldDesc> fields = {
        {std::string(kLogStoreField), 'I', 4, 0},       {std::string(kLogDirectoryField), 'C', 20, 0},
        {std::string(kLogTableField), 'C', 10, 0},      {std::string(kLogTableStampField), '@', 8, 0},
        {"situacao", 'C', 10, 0},                       {std::string(kLogOpenedField), '@', 8, 0},
        {std::string(kLogClosedField), '@', 8, 0},      {std::string(kLogRecordsField), 'I', 4, 0},
        {std::string(kLogAddedField), 'I', 4, 0},       {std::string(kLogUpdatedField), 'I', 4, 0},
    };
    return fields;
}

int64_t startVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit) {
    ROUTINE(kRoutine);
    const int callerArea = engine.currentNumber();
    dbfcdx::WorkArea& logTable = openLogTable(engine, ctx.centralDirectory);

    const Timestamp tableStamp = visit.tableTimestamp();
    const Timestamp opened = clockNow();
    AT_LINE();
    APPENDBLANK(logTable);
    AT_LINE();
    logTable.put(kLogStoreField, Value::number(ctx.storeNumber));
    logTable.put(kLogDirectoryField, Value::chars(visit.storeDir));
    logTable.put(kLogTableField, Value::chars(visit.table));
    logTable.put(kLogTableStampField, Value::ofTimestamp(tableStamp));
    logTable.put(kLogOpenedField, Value::ofTimestamp(opened));
    const int64_t logRecNo = logTable.recNo();

    const std::string signatureFile = signatureFileName(visit.storeDir, visit.table);
    AT_LINE();
    const std::string previous = readSignatureFile(signatureFile).value_or(std::string());  // none: empty
    const std::string history = std::string(visit.changed ? kChangedText : kUnchangedText) + visit.storeDir +
                                visit.table + " (recebida em " + timestampText(tableStamp) + ")";
    // A changed table keeps the signature it had until a job has read it.
    const std::string first = visit.changed ? firstLineOf(previous) : signatureLine(visit.entry);
    AT_LINE();
    writeSignatureFile(signatureFile,
                       {first, "", previous, timestampText(opened) + std::string(kHistoryArrow) + history});

    reportLine();
    reportLine("============= em " + timestampText(opened) + " :");
    reportLine(history);

    AT_LINE();
    logTable.close();
    engine.select(callerArea);
    return logRecNo;
}

void endVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit, const JobCounts& counts) {
    ROUTINE(kRoutine);
    const int callerArea = engine.currentNumber();
    dbfcdx::WorkArea& logTable = openLogTable(engine, ctx.centralDirectory);

    AT_LINE();
    logTable.goTo(visit.logRecNo);
    REGLOCK(logTable);
    const Timestamp closed = clockNow();
    AT_LINE();
    logTable.put(kLogClosedField, Value::ofTimestamp(closed));
    logTable.put(kLogRecordsField, Value::number(double(counts.records)));
    logTable.put(kLogAddedField, Value::number(double(counts.additions)));
    logTable.put(kLogUpdatedField, Value::number(double(counts.updates)));
    const Timestamp opened = logTable.get(kLogOpenedField).ts;
    const std::string elapsed = HHMMSS(secondsBetween(closed, opened));

    const std::string signatureFile = signatureFileName(visit.storeDir, visit.table);
    // A visit that is not done leaves the previous signature (the start of
    // this visit kept it), so the next run processes the table again.
    AT_LINE();
    std::vector<std::string> lines = {
        counts.done ? signatureLine(visit.entry)
                    : firstLineOf(readSignatureFile(signatureFile).value_or(std::string())),  // none: empty
        "",
        std::string(kStartedText) + timestampText(opened),
        "Data Hora Fim: " + timestampText(closed),
        "Processou " + countText(counts.records) + " registros",
    };
    if (counts.additions > 0)
        lines.push_back("Adicionou " + countText(counts.additions) + " registros na tabela de saldos");
    lines.push_back("Atualizou " + countText(counts.updates) + " registros");
    lines.push_back("Tempo Gasto: " + elapsed);
    AT_LINE();
    writeSignatureFile(signatureFile, lines);

    if (counts.records > 0) {
        reportLine("Atualizou " + countText(counts.updates + counts.additions) + " registros");
        reportLine("Processou " + countText(counts.records) + " registros em " + elapsed);
    } else {
        reportLine(std::string(kNotReadText) + trim(visit.storeDir) + trim(visit.table));
    }

    AT_LINE();
    logTable.close();
    engine.select(callerArea);
}

std::string HHMMSS(double seconds, std::string_view units) {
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
