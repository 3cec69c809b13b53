/*
 * Holds the engine and the run context as function statics, each constructed at its first call and
 * shared by later callers.
 */
#include "zova_divavizurov/run_context.h"

namespace zova {

dbfcdx::Date S_DATUAL;

dbfcdx::Engine& tables() {
    static dbfcdx::Engine engine;
    return engine;
}

RunContext& run() {
    static RunContext context;
    return context;
}

dbfcdx::Timestamp RunContext::tableTimestamp() const {
    int h = 0, m = 0, s = 0;
    if (tableTime.size() >= 8) {
        // Digits are taken by position, so "14:05:09" gives 14, 5 and 9; a shorter text leaves
        // midnight.
        h = (tableTime[0] - '0') * 10 + (tableTime[1] - '0');
        m = (tableTime[3] - '0') * 10 + (tableTime[4] - '0');
        s = (tableTime[6] - '0') * 10 + (tableTime[7] - '0');
    }
    if (tableDate.empty()) return dbfcdx::Timestamp{};
    return dbfcdx::makeTimestamp(tableDate, h, m, s, 0);
}

}  // namespace zova
