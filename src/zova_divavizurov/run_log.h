// The run log: each visit of a store table is recorded at its start and at
// its end in the central table "sync_log", in the table's signature file and
// in the report on standard output.
//
// A visit is recorded as done only when it ends with its table read: until
// then the signature file keeps the first line it had before the visit, so a
// run that fails half-way, or a job that could not open its table, leaves
// the table to be processed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/visit.h"

namespace zova {

// The run-log table in the central directory, one record per visit.
constexpr std::string_view kLogTable = "sync_log";
// Its fields: the start of a visit writes the first five, its end the last
// four ("situacao" stays blank). The directory is cut to the field's width.
inline constexpr std::string_view kLogStoreField = "floja";
inline constexpr std::string_view kLogDirectoryField = "diretorio";
inline constexpr std::string_view kLogTableField = "tabela";
inline constexpr std::string_view kLogTableStampField = "fdataref";  // the table file's date and time
inline constexpr std::string_view kLogOpenedField = "dataopen";
inline constexpr std::string_view kLogClosedField = "datafech";
inline constexpr std::string_view kLogRecordsField = "Registros";
inline constexpr std::string_view kLogAddedField = "Adicoes";
inline constexpr std::string_view kLogUpdatedField = "updates";
const std::vector<dbfcdx::FieldDesc>& logFields();

// What a visit writes to the signature file's history and the report, read
// back by the chain's tools: "<dataopen> => Processara <dir><table> (...)"
// or "... => Sem alteracoes em ..." at its start; at its end, a file whose
// third line is "Data Hora Inicio: <dataopen>".
inline constexpr std::string_view kHistoryArrow = " => ";
inline constexpr std::string_view kChangedText = "Processara ";
inline constexpr std::string_view kUnchangedText = "Sem alteracoes em ";
inline constexpr std::string_view kStartedText = "Data Hora Inicio: ";
inline constexpr std::string_view kNotReadText = "Nao conseguiu acessar ";

// Records the start of a visit (run-log record, signature file, three report
// lines) and returns its run-log record number. Keeps the current work area.
int64_t startVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit);

// Records the end of a visit with what its job counted (run-log record
// completed, signature file rewritten, summary lines). Keeps the current
// work area.
void endVisit(dbfcdx::Engine& engine, const RunContext& ctx, const Visit& visit, const JobCounts& counts);

// Elapsed seconds as "1dd2h3m4s" (units: which of H, M, S to show).
std::string HHMMSS(double seconds, std::string_view units = "DHMS");

}  // namespace zova
