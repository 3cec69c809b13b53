// The names of the program's routines as the fatal report's trace prints
// them ("Called from ABRA(42)"). They are the chain's legacy names, which
// its operators and the program's description know; the C++ functions have
// English names. This is the one list of both, for readers:
//
//   MAIN                                 MAIN (run_driver.h), the run; it keeps its name
//   ABRA                                 openTable (table_routines.h)
//   REGLOCK                              lockCurrentRecord (table_routines.h)
//   APPENDBLANK                          appendBlankRecord (table_routines.h)
//   SCATTER, GATHER                      recordToMap, mapToRecord (table_routines.h)
//   HOUVEMUDANCANOARQUIVO                checkAndStartVisit (visit.h)
//   GRAVADADOSDOULTIMOARQUIVOPROCESSADO  startVisit and endVisit (run_log.h)
//   ATUALIZASALDOS                       the stock snapshot job with the end of its visit (run_driver.cpp)
//   ATUALIZAMOVIMENTOS                   the movement job with the end of its visit (run_driver.cpp)
//   CRIATABELADETRABALHO                 the movement job's work-table build (movement_job.cpp)
//   MOVIMENTOSDOPRODUTO                  one product's movements (movement_job.cpp)
//
// and, without a frame of their own: XGETENV is settingValue (settings.h),
// MSGCGI timestampedMessage and OPROGRESSCGI progress (console.h), HHMMSS
// elapsedText (run_log.h), CALCULAREGRESSAOLINEAR linearRegression
// (stats/regression.h).
#pragma once

namespace zova::routine {

inline constexpr const char* kMain = "MAIN";
inline constexpr const char* kOpenTable = "ABRA";
inline constexpr const char* kLockRecord = "REGLOCK";
inline constexpr const char* kAppendBlank = "APPENDBLANK";
inline constexpr const char* kScatter = "SCATTER";
inline constexpr const char* kGather = "GATHER";
inline constexpr const char* kChangeCheck = "HOUVEMUDANCANOARQUIVO";
inline constexpr const char* kVisitRecord = "GRAVADADOSDOULTIMOARQUIVOPROCESSADO";
inline constexpr const char* kStockJob = "ATUALIZASALDOS";
inline constexpr const char* kMovementJob = "ATUALIZAMOVIMENTOS";
inline constexpr const char* kWorkTableBuild = "CRIATABELADETRABALHO";
inline constexpr const char* kProductMovements = "MOVIMENTOSDOPRODUTO";

}  // namespace zova::routine
