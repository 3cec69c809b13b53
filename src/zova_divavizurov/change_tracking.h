// Deciding whether a store table changed since the last visit, and recording
// each visit in the run log and in the table's signature file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbfcdx/value.h"
#include "platform/platform.h"

namespace zova {

// The signature recorded in a signature file's first line (at most 256
// characters, blanks trimmed): "<size>|<YYYY/MM/DD>|<HH:MM:SS>". Missing or
// malformed tokens give size 0, the empty date, the empty time.
struct RecordedSignature {
    double size = 0;
    dbfcdx::Date date;
    std::string time;
};
RecordedSignature parseSignatureFile(std::string_view content);

// Lists store directory + table + ".dbf"; false at once when missing.
// Otherwise compares with the signature file, records the start of the
// visit, sets the outputs and answers whether the job must run.
bool HOUVEMUDANCANOARQUIVO(int store, std::string_view centralDir, std::string_view storeDir,
                           std::string_view table, platform::DirEntry& entry, int64_t& logRecNo,
                           dbfcdx::Date& tableDate, std::string& tableTime);

// mode "Start" records the start of a visit (run-log record, signature file,
// three report lines); anything else its end. Returns the log record number.
//
// A visit is recorded as done only when it ends with its table read: until
// then the signature file keeps the first line it had before the visit, so
// a run that fails half-way, or a job that could not open its table
// (tableOpened false at the end), leaves the table to be processed again.
int64_t GRAVADADOSDOULTIMOARQUIVOPROCESSADO(std::string_view mode, int store, bool changed,
                                            std::string_view centralDir, std::string_view storeDir,
                                            std::string_view table, const platform::DirEntry& entry,
                                            int64_t& logRecNo, int64_t records, int64_t additions,
                                            int64_t updates, bool tableOpened = true);

// Elapsed seconds as "1dd2h3m4s" (units: which of H, M, S to show).
std::string HHMMSS(double seconds, std::string_view units = "DHMS");

}  // namespace zova
