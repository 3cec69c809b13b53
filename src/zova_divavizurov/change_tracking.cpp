// Change detection: compares a store table's directory entry with the
// signature recorded beside it at the previous visit.
//
// The signature file (table name + ".sync") begins with one line:
//     <size>|<YYYY/MM/DD>|<HH:MM:SS>
// the size in bytes, date and time of the table file's last write. Lines are
// separated by CR LF; what follows the first line is history for people and
// is never parsed.
#include "zova_divavizurov/change_tracking.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "zova_divavizurov/routine_stack.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

constexpr std::string_view kSyncExtension = ".sync";
constexpr std::string_view kTableExtension = ".dbf";
constexpr size_t kSignatureLineLimit = 256;  // characters of the first line taken

// dBASE VAL(): leading blanks, an optional sign, digits and an optional
// fraction; text that is not a number reads as 0.
double numberFromText(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    double value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') value = value * 10 + (s[i++] - '0');
    if (i < s.size() && s[i] == '.') {
        double scale = 0.1;
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) value += (s[i] - '0') * scale;
    }
    return negative ? -value : value;
}

std::vector<std::string_view> splitAtBars(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t start = 0;
    for (;;) {
        const size_t bar = line.find('|', start);
        tokens.push_back(line.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) return tokens;
        start = bar + 1;
    }
}

dbfcdx::Date today() {
    const platform::LocalTime now = platform::localNow();
    return dbfcdx::makeDate(now.year, now.month, now.day);
}

}  // namespace

RecordedSignature parseSignatureFile(std::string_view content) {
    std::string_view first = content.substr(0, content.find("\r\n"));
    first = first.substr(0, kSignatureLineLimit);
    const std::string line = trim(first);
    const std::vector<std::string_view> tokens = splitAtBars(line);
    RecordedSignature recorded;
    recorded.size = numberFromText(tokens[0]);
    if (tokens.size() >= 2) recorded.date = dateFromYmdText(tokens[1]);
    if (tokens.size() >= 3) recorded.time = std::string(tokens[2]);
    return recorded;
}

bool HOUVEMUDANCANOARQUIVO(int store, std::string_view centralDir, std::string_view storeDir,
                           std::string_view table, platform::DirEntry& entry, int64_t& logRecNo,
                           dbfcdx::Date& tableDate, std::string& tableTime) {
    ROUTINE("HOUVEMUDANCANOARQUIVO");
    const std::string base = std::string(storeDir) + std::string(table);

    const std::optional<platform::DirEntry> listed = platform::listFile(base + std::string(kTableExtension));
    if (!listed) {
        entry = platform::DirEntry{};
        return false;
    }
    entry = *listed;
    const dbfcdx::Date entryDate = dbfcdx::makeDate(entry.year, entry.month, entry.day);
    const std::string_view entryTime = std::string_view(entry.time).substr(0, 8);

    const std::string syncFile = base + std::string(kSyncExtension);
    bool changed = true;
    double recordedSize = 0;
    dbfcdx::Date recordedDate;
    std::string recordedTime;
    if (platform::fileExists(syncFile)) {
        const RecordedSignature recorded = parseSignatureFile(platform::readWholeFile(syncFile));
        recordedSize = recorded.size;
        recordedDate = recorded.date;
        recordedTime = recorded.time;
        // A table last written before today counts as changed at every visit.
        changed = recordedDate < today();
    }
    if (!changed) {
        changed = recordedSize != double(entry.size) || recordedDate != entryDate ||
                  std::string_view(recordedTime).substr(0, 8) != entryTime;
    }

    AT_LINE();
    logRecNo = GRAVADADOSDOULTIMOARQUIVOPROCESSADO("Start", store, changed, centralDir, storeDir, table, entry,
                                                   logRecNo, 0, 0, 0);
    tableDate = entryDate;
    tableTime = std::string(entryTime);
    return changed;
}

}  // namespace zova
