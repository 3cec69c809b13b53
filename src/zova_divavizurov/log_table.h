// The run-log table "sync_log" in the central directory: one record per
// visit of a store table. The run creates it at its first visit.
#pragma once

#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/table_schema.h"

namespace zova {

constexpr std::string_view kLogTable = "sync_log";

// Its fields: the start of a visit writes the first five, its end the last
// four (a sixth, "situacao", is created and stays blank). The directory is
// cut to the field's width.
inline constexpr std::string_view kLogStoreField = "floja";
inline constexpr std::string_view kLogDirectoryField = "diretorio";
inline constexpr std::string_view kLogTableField = "tabela";
inline constexpr std::string_view kLogTableStampField = "fdataref";  // the table file's date and time
inline constexpr std::string_view kLogOpenedField = "dataopen";
inline constexpr std::string_view kLogClosedField = "datafech";
inline constexpr std::string_view kLogRecordsField = "Registros";
inline constexpr std::string_view kLogAddedField = "Adicoes";
inline constexpr std::string_view kLogUpdatedField = "updates";

// The fields as the run and the tools read and write them.
inline constexpr FieldUses<9> kLogFieldUses = {{
    {kLogStoreField, kNumberTypes},
    {kLogDirectoryField, kCharTypes},
    {kLogTableField, kCharTypes},
    {kLogTableStampField, kTimestampTypes},
    {kLogOpenedField, kTimestampTypes},
    {kLogClosedField, kTimestampTypes},
    {kLogRecordsField, kNumberTypes},
    {kLogAddedField, kNumberTypes},
    {kLogUpdatedField, kNumberTypes},
}};

// The fields as a new run log has them.
const std::vector<dbfcdx::FieldDesc>& logFields();

}  // namespace zova
