// The run log: each visit of a store table is recorded at its start and at
// its end in the central table "sync_log", in the table's signature file and
// in the report on standard output.
#include <string>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/text_format.h"
#include "platform/platform.h"
#include "zova_divavizurov/change_tracking.h"
#include "zova_divavizurov/console.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/table_routines.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

using dbfcdx::Timestamp;
using dbfcdx::Value;

constexpr std::string_view kLogTable = "sync_log";
constexpr std::string_view kCrLf = "\r\n";

// The run-log table, one record per visit.
const std::vector<dbfcdx::FieldDesc>& logFields() {
    static const std::vector<dbfcdx::FieldDesc> fields = {
        {"floja", 'I', 4, 0},     {"diretorio", 'C', 20, 0}, {"tabela", 'C', 10, 0},
        {"fdataref", '@', 8, 0},  {"situacao", 'C', 10, 0},  {"dataopen", '@', 8, 0},
        {"datafech", '@', 8, 0},  {"Registros", 'I', 4, 0},  {"Adicoes", 'I', 4, 0},
        {"updates", 'I', 4, 0},
    };
    return fields;
}

Timestamp now() {
    const platform::LocalTime t = platform::localNow();
    return dbfcdx::makeTimestamp(dbfcdx::makeDate(t.year, t.month, t.day), t.hour, t.minute, t.second,
                                 t.millisecond);
}

int twoDigits(std::string_view s, size_t at) {
    if (s.size() < at + 2) return 0;
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

// The table file's timestamp: its entry's date with its "HH:MM:SS".
Timestamp entryTimestamp(const platform::DirEntry& entry) {
    const dbfcdx::Date date = dbfcdx::makeDate(entry.year, entry.month, entry.day);
    if (date.empty()) return Timestamp{};
    return dbfcdx::makeTimestamp(date, twoDigits(entry.time, 0), twoDigits(entry.time, 3),
                                 twoDigits(entry.time, 6), 0);
}

// "<size>|<YYYY/MM/DD>|<HH:MM:SS>", the first line of a signature file.
std::string signatureLine(const platform::DirEntry& entry) {
    return plainInt(entry.size) + "|" + dateText(dbfcdx::makeDate(entry.year, entry.month, entry.day)) + "|" +
           entry.time;
}

// The bytes of a signature file before its first CR LF (all of it without one).
std::string firstLineOf(std::string_view content) { return std::string(content.substr(0, content.find(kCrLf))); }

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

void visitStart(dbfcdx::WorkArea& logTable, int store, bool changed, std::string_view storeDir, std::string_view table,
                const platform::DirEntry& entry, int64_t& logRecNo) {
    const Timestamp tableStamp = entryTimestamp(entry);
    const Timestamp opened = now();
    AT_LINE();
    APPENDBLANK();
    AT_LINE();
    logTable.put("floja", Value::number(store));
    logTable.put("diretorio", Value::chars(storeDir));
    logTable.put("tabela", Value::chars(table));
    logTable.put("fdataref", Value::ofTimestamp(tableStamp));
    logTable.put("dataopen", Value::ofTimestamp(opened));
    logRecNo = logTable.recNo();

    const std::string syncFile = std::string(storeDir) + std::string(table) + ".sync";
    const std::string previous = platform::readWholeFile(syncFile);
    const std::string history = std::string(changed ? "Processara " : "Sem alteracoes em ") + std::string(storeDir) +
                                std::string(table) + " (recebida em " + timestampText(tableStamp) + ")";
    // A changed table keeps the signature it had until a job has read it.
    const std::string first = changed ? firstLineOf(previous) : signatureLine(entry);
    platform::writeWholeFile(syncFile, first + "\r\n\r\n" + previous + "\r\n" + timestampText(opened) + " => " +
                                           history);

    reportLine();
    reportLine("============= em " + timestampText(opened) + " :");
    reportLine(history);
}

void visitEnd(dbfcdx::WorkArea& logTable, std::string_view storeDir, std::string_view table,
              const platform::DirEntry& entry, int64_t logRecNo, int64_t records, int64_t additions,
              int64_t updates, bool tableOpened) {
    AT_LINE();
    logTable.goTo(logRecNo);
    REGLOCK();
    const Timestamp closed = now();
    AT_LINE();
    logTable.put("datafech", Value::ofTimestamp(closed));
    logTable.put("Registros", Value::number(double(records)));
    logTable.put("Adicoes", Value::number(double(additions)));
    logTable.put("updates", Value::number(double(updates)));
    const Timestamp opened = logTable.get("dataopen").ts;
    const std::string elapsed = HHMMSS(secondsBetween(closed, opened));

    const std::string syncFile = std::string(storeDir) + std::string(table) + ".sync";
    // A job that could not open its table leaves the previous signature (the
    // start of this visit kept it), so the next run tries again.
    std::string text = tableOpened ? signatureLine(entry) : firstLineOf(platform::readWholeFile(syncFile));
    text += "\r\n";
    text += "\r\nData Hora Inicio: " + timestampText(opened);
    text += "\r\nData Hora Fim: " + timestampText(closed);
    text += "\r\nProcessou " + countText(records) + " registros";
    if (additions > 0) text += "\r\nAdicionou " + countText(additions) + " registros na tabela de saldos";
    text += "\r\nAtualizou " + countText(updates) + " registros";
    text += "\r\nTempo Gasto: " + elapsed;
    platform::writeWholeFile(syncFile, text);

    if (records > 0) {
        reportLine("Atualizou " + countText(updates + additions) + " registros");
        reportLine("Processou " + countText(records) + " registros em " + elapsed);
    } else {
        reportLine("Nao conseguiu acessar " + trim(storeDir) + trim(table));
    }
}

}  // namespace

int64_t GRAVADADOSDOULTIMOARQUIVOPROCESSADO(std::string_view mode, int store, bool changed,
                                            std::string_view centralDir, std::string_view storeDir,
                                            std::string_view table, const platform::DirEntry& entry,
                                            int64_t& logRecNo, int64_t records, int64_t additions,
                                            int64_t updates, bool tableOpened) {
    ROUTINE("GRAVADADOSDOULTIMOARQUIVOPROCESSADO");
    dbfcdx::Engine& engine = tables();
    const int callerArea = engine.currentNumber();

    const std::string logName = std::string(centralDir) + std::string(kLogTable);
    if (!platform::fileExists(logName + ".dbf")) {
        AT_LINE();
        engine.create(logName, logFields());
    }
    dbfcdx::OpenOptions options;
    options.mode = dbfcdx::OpenMode::Shared;
    options.newArea = true;
    AT_LINE();
    engine.open(logName, options);  // a quiet failure leaves the area empty: the append or go-to then fails
    dbfcdx::WorkArea& logTable = engine.current();

    if (mode == "Start")
        visitStart(logTable, store, changed, storeDir, table, entry, logRecNo);
    else
        visitEnd(logTable, storeDir, table, entry, logRecNo, records, additions, updates, tableOpened);

    AT_LINE();
    logTable.close();
    engine.select(callerArea);
    return logRecNo;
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
