// The signature file beside a store table: the table's size, date and time
// of last write as they were at the latest visit that read it, then a
// history for people.
//
// Named table + ".sync" in the store directory. It begins with one line:
//     <size>|<YYYY/MM/DD>|<HH:MM:SS>
// Lines are separated by CR LF; what follows the first line is never parsed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/value.h"
#include "platform/platform.h"
#include "zova_divavizurov/routine_stack.h"

namespace zova {

// A store table's signature file: the table's name + this.
inline constexpr std::string_view kSignatureExtension = ".sync";

// The signature file of a store table.
std::string signatureFileName(std::string_view storeDir, std::string_view table);

// The signature recorded in a signature file's first line (at most 256
// characters, blanks trimmed). Missing or malformed tokens give size 0, the
// empty date, the empty time.
struct RecordedSignature {
    double size = 0;
    dbfcdx::Date date;
    std::string time;
};
RecordedSignature parseSignatureFile(std::string_view content);

// The signature line of a table file's directory entry.
std::string signatureLine(const platform::DirEntry& entry);

// The bytes of a signature file before its first CR LF (all of it without one).
std::string firstLineOf(std::string_view content);

// The two whole forms a visit writes, both beginning with the first line (a
// signature, or nothing) and an empty line:
// - at its start, the file's previous content, then the history line
//       <start> => Processara <dir><table> (recebida em <table stamp>)
//   ("Sem alteracoes em " for a table that did not change);
// - at its end, the visit's summary, ending with "Tempo Gasto: <elapsed>".
// The chain's tools read the history line and the summary's third line back.
inline constexpr std::string_view kHistoryArrow = " => ";
inline constexpr std::string_view kChangedText = "Processara ";
inline constexpr std::string_view kUnchangedText = "Sem alteracoes em ";
inline constexpr std::string_view kStartedText = "Data Hora Inicio: ";

// The history line's text after the arrow; also a line of the report.
std::string visitHistory(bool changed, std::string_view storeDir, std::string_view table,
                         dbfcdx::Timestamp tableStamp);
// The file a visit's start writes.
std::string visitStartForm(std::string_view firstLine, std::string_view previous, dbfcdx::Timestamp opened,
                           std::string_view history);

// What the end of a visit records: its times, what its job counted, and the
// elapsed time as the report shows it.
struct VisitSummary {
    dbfcdx::Timestamp opened, closed;
    int64_t records = 0, additions = 0, updates = 0;
    std::string elapsed;
};
// The file a visit's end writes.
std::string visitEndForm(std::string_view firstLine, const VisitSummary& summary);

// True when the content is one of the two whole forms above. A power cut can
// leave anything else, the file cut anywhere.
bool signatureFileWhole(std::string_view content);

// The whole content of a signature file; nothing when there is none (the
// file is not there, or is a directory or hidden file). A file that is there
// but cannot be read, or whose existence cannot be told, ends the run
// (BASE/1010 "Read error" naming it): taken for absent, it would make the
// visit start over a history it cannot see, and the heal keep or drop the
// file without having judged it.
std::optional<std::string> readSignatureFile(const std::string& fileName, CallSite at = CallSite::current());

// Writes a signature file whole. A file that cannot be written ends the run
// (BASE/1011 "Write error" naming it): a visit whose record is lost would be
// repeated or skipped without a word.
void writeSignatureFile(const std::string& fileName, const std::string& content,
                        CallSite at = CallSite::current());
// Both mark the place they are called from in the routine trace.

}  // namespace zova
