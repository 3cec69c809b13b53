/*
 * Builds, parses and checks the text of signature files, and reads and writes them whole. The
 * forms for a visit's start and end are joined from a first line the caller gives, and
 * parseSignatureFile takes such a line apart at its bars. signatureFileWhole tests the end of the
 * content against the same texts the two forms are built with, so a change to the wording or
 * layout of a form's last line must be matched there. Failed reads and writes throw, while an
 * absent file reads as an empty optional.
 */
#include "zova_divavizurov/signature_file.h"

#include "dbfcdx/error.h"
#include "zova_divavizurov/text_forms.h"

namespace zova {

namespace {

constexpr size_t kSignatureLineLimit = 256;  // characters of the first line taken

constexpr std::string_view kReceivedText = " (recebida em ";
constexpr std::string_view kElapsedText = "Tempo Gasto: ";
constexpr size_t kTimestampTextLength = 19;  // "YYYY-MM-DD HH:MM:SS"

// No break follows the last line, so a form ends with the very line that signatureFileWhole
// examines.
std::string joinedLines(const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text.append(kLineBreak);
        text.append(lines[i]);
    }
    return text;
}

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
        // Each digit weighs a tenth of the one before it: "10.25" goes 10, 10.2, 10.25. Reading
        // stops at the first other character, so "12x" gives 12.
        for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10) value += (s[i] - '0') * scale;
    }
    return negative ? -value : value;
}

// Gives one token more than there are bars, empty ones included: "5||x" gives "5", "" and "x". An
// empty line gives one empty token, so parseSignatureFile can read tokens[0] without a test. The
// tokens are views into the line, which must outlive them.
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

}  // namespace

std::string signatureFileName(std::string_view storeDir, std::string_view table) {
    return std::string(storeDir).append(table).append(kSignatureExtension);
}

RecordedSignature parseSignatureFile(std::string_view content) {
    std::string_view first = content.substr(0, content.find(kLineBreak));
    first = first.substr(0, kSignatureLineLimit);
    // Held in a local because the tokens point into it; the time is copied out as a string before
    // the local goes.
    const std::string line = trim(first);
    const std::vector<std::string_view> tokens = splitAtBars(line);
    RecordedSignature recorded;
    recorded.size = numberFromText(tokens[0]);
    if (tokens.size() >= 2) recorded.date = dateFromYmdText(tokens[1]);
    if (tokens.size() >= 3) recorded.time = std::string(tokens[2]);
    return recorded;
}

std::string signatureLine(const platform::DirEntry& entry) {
    return plainInt(entry.size) + "|" + dateText(dbfcdx::makeDate(entry.year, entry.month, entry.day)) + "|" +
           timeText(entry.hour, entry.minute, entry.second);
}

// Neither trimmed nor cut at 256 characters, unlike the line parseSignatureFile works on.
std::string firstLineOf(std::string_view content) { return std::string(content.substr(0, content.find(kLineBreak))); }

std::string visitHistory(bool changed, std::string_view storeDir, std::string_view table,
                         dbfcdx::Timestamp tableStamp) {
    return std::string(changed ? kChangedText : kUnchangedText) + std::string(storeDir) + std::string(table) +
           std::string(kReceivedText) + timestampText(tableStamp) + ")";
}

std::string visitStartForm(std::string_view firstLine, std::string_view previous, dbfcdx::Timestamp opened,
                           std::string_view history) {
    // The previous content goes in whole, with its own line breaks, between the empty line and the
    // new history line.
    return joinedLines({std::string(firstLine), "", std::string(previous),
                        timestampText(opened) + std::string(kHistoryArrow) + std::string(history)});
}

std::string visitEndForm(std::string_view firstLine, const VisitSummary& summary) {
    std::vector<std::string> lines = {
        std::string(firstLine),
        "",
        std::string(kStartedText) + timestampText(summary.opened),
        "Data Hora Fim: " + timestampText(summary.closed),
        "Processou " + countText(summary.records) + " registros",
    };
    // Optional, but placed below the start time, so that stays the third line whether or not rows
    // were added.
    if (summary.additions > 0)
        lines.push_back("Adicionou " + countText(summary.additions) + " registros na tabela de saldos");
    lines.push_back("Atualizou " + countText(summary.updates) + " registros");
    lines.push_back(std::string(kElapsedText) + summary.elapsed);
    return joinedLines(lines);
}

bool signatureFileWhole(std::string_view content) {
    const size_t firstEnd = content.find(kLineBreak);
    // The empty second line shows as two breaks in a row. firstEnd + 2 is at most the content's
    // length, so substr cannot throw here.
    if (firstEnd == std::string_view::npos || content.substr(firstEnd + 2, 2) != kLineBreak) return false;
    const std::string_view last = content.substr(content.rfind(kLineBreak) + 2);
    // The end's elapsed time always ends with its seconds.
    if (last.starts_with(kElapsedText)) return last.size() > kElapsedText.size() && last.back() == 's';
    // The start's history line ends with the table's timestamp in parentheses.
    const size_t received = last.rfind(kReceivedText);
    // The received text is 14 characters, the timestamp 19 and the parenthesis 1, so the line must
    // end exactly 34 characters after `received`. A line cut inside the timestamp is too short and
    // fails.
    return last.find(kHistoryArrow) != std::string_view::npos && received != std::string_view::npos &&
           last.size() == received + kReceivedText.size() + kTimestampTextLength + 1 && last.back() == ')';
}

void writeSignatureFile(const std::string& fileName, const std::string& content, CallSite at) {
    markCallSite(at);
    if (const platform::Status written = platform::writeWholeFile(fileName, content); !written.ok())
        throw dbfcdx::RuntimeError::fileWriteError(fileName, written.osCode());
}

std::optional<std::string> readSignatureFile(const std::string& fileName, CallSite at) {
    markCallSite(at);
    // Builds the error without throwing it; both failures below, of the look and of the read,
    // raise it with their own system code.
    auto unreadable = [&](const platform::Status& why) {
        return dbfcdx::RuntimeError::fileReadError(fileName, why.osCode());
    };
    const platform::Result<bool> exists = platform::fileExists(fileName);
    if (!exists.ok()) throw unreadable(exists.status());
    if (!*exists) return std::nullopt;
    platform::Result<std::string> content = platform::readWholeFile(fileName);
    if (content.notFound()) return std::nullopt;  // gone since the look: absent as well
    if (!content.ok()) throw unreadable(content.status());
    return std::move(*content);
}

}  // namespace zova
