// The program's calls into the table engine. Each takes the place it is
// called from (defaulted: callers never write it) and marks it in the
// routine trace before the call, so that a fatal report's "Called from"
// line shows the statement that failed. Reads of a field looked up once
// (field_ref.h) cannot fail and mark nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/heal.h"
#include "dbfcdx/value.h"
#include "zova_divavizurov/field_ref.h"
#include "zova_divavizurov/routine_stack.h"

namespace zova {

// ---- The engine ----

inline bool open(dbfcdx::Engine& engine, std::string_view name, const dbfcdx::OpenOptions& options,
                 CallSite at = CallSite::current()) {
    // The mark comes first because a call that fails need not return here; set afterwards, it
    // would leave the previous statement's place in the trace. The wrappers below keep the same
    // order.
    markCallSite(at);
    return engine.open(name, options);
}
inline void create(dbfcdx::Engine& engine, std::string_view name, const std::vector<dbfcdx::FieldDesc>& fields,
                   dbfcdx::Creation creation, CallSite at = CallSite::current()) {
    // The creation mode has no default here, unlike in createTag, so the caller has to choose it.
    markCallSite(at);
    engine.create(name, fields, creation);
}
inline void closeAll(dbfcdx::Engine& engine, CallSite at = CallSite::current()) {
    markCallSite(at);
    engine.closeAll();
}
inline bool drop(dbfcdx::Engine& engine, std::string_view name, CallSite at = CallSite::current()) {
    markCallSite(at);
    return engine.drop(name);
}
// The chain's run guard on `tableFile`, waited for (engine.h).
inline dbfcdx::RunGuard holdRunGuard(std::string_view tableFile, std::chrono::milliseconds patience,
                                     const std::function<void()>& onLongWait, CallSite at = CallSite::current()) {
    // Marked before the wait, which happens inside the constructor, so a failure while waiting
    // points at the statement that asked for the guard.
    markCallSite(at);
    // The guard is built directly in the caller's object, with no copy or move. Bind it to a named
    // variable: an ignored result is destroyed at the end of that statement.
    return dbfcdx::RunGuard(tableFile, patience, onLongWait);
}
inline dbfcdx::HealReport healTable(std::string_view tableFile, bool mend, CallSite at = CallSite::current()) {
    markCallSite(at);
    // The qualifier is required: a plain healTable(tableFile, mend) would find this wrapper and
    // call itself without end.
    return dbfcdx::healTable(tableFile, mend);
}

// ---- A work area ----

inline void goTo(dbfcdx::WorkArea& area, int64_t record, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.goTo(record);
}
inline void skip(dbfcdx::WorkArea& area, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.skip();
}
inline void skipToNumber(dbfcdx::WorkArea& area, int pos, double value, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.skipToNumber(pos, value);
}
inline bool seek(dbfcdx::WorkArea& area, std::string_view key, CallSite at = CallSite::current()) {
    markCallSite(at);
    return area.seek(key);
}
inline dbfcdx::Value get(dbfcdx::WorkArea& area, std::string_view name, CallSite at = CallSite::current()) {
    // This read goes by name and can fail, so it is marked, unlike reads through a FieldRef that
    // was looked up once.
    markCallSite(at);
    return area.get(name);
}
inline void put(dbfcdx::WorkArea& area, std::string_view name, const dbfcdx::Value& v,
                CallSite at = CallSite::current()) {
    markCallSite(at);
    area.put(name, v);
}
inline void put(dbfcdx::WorkArea& area, const FieldRef& f, const dbfcdx::Value& v, CallSite at = CallSite::current()) {
    markCallSite(at);
    // Position 0 stands for a field without a known position. With pos 3 the value goes to put(3,
    // v); with pos 0 the write goes by name, which leaves an unknown name for the engine to deal
    // with.
    if (f.pos)
        area.put(f.pos, v);
    else
        area.put(f.name, v);
}
inline bool lockRecord(dbfcdx::WorkArea& area, CallSite at = CallSite::current()) {
    markCallSite(at);
    return area.lockRecord();
}
inline bool appendBlank(dbfcdx::WorkArea& area, CallSite at = CallSite::current()) {
    markCallSite(at);
    return area.appendBlank();
}
inline void commit(dbfcdx::WorkArea& area, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.commit();
}
inline void unlock(dbfcdx::WorkArea& area, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.unlock();
}
inline void close(dbfcdx::WorkArea& area, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.close();
}
inline void evaluate(dbfcdx::WorkArea& area, const std::function<void()>& action, const dbfcdx::Scope& scope,
                     CallSite at = CallSite::current()) {
    // Marked once for the whole pass, not once per record. Wrappers called inside the action mark
    // their own places, so during the pass the latest mark can be a line of the action.
    markCallSite(at);
    area.evaluate(action, scope);
}
inline void copyTo(dbfcdx::WorkArea& area, std::string_view newTable, const std::vector<std::string>& fields,
                   std::string_view forText, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.copyTo(newTable, fields, forText);
}
inline void setForCondition(dbfcdx::WorkArea& area, std::string_view forText, CallSite at = CallSite::current()) {
    // The area's result is dropped, so a caller that needs it has to call the area itself and mark
    // its place first.
    markCallSite(at);
    (void)area.setForCondition(forText);
}
inline void createTag(dbfcdx::WorkArea& area, std::string_view indexFile, std::string_view tagName,
                      std::string_view keyText, dbfcdx::Creation creation = dbfcdx::Creation::Replace,
                      CallSite at = CallSite::current()) {
    // Without an explicit mode this passes Creation::Replace, so a caller that wants another must
    // name it. The argument before the mode is fixed at false for tags made through here.
    markCallSite(at);
    area.createTag(indexFile, tagName, keyText, false, creation);
}
inline void openIndex(dbfcdx::WorkArea& area, std::string_view indexFile, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.openIndex(indexFile);
}
inline int tagPosition(dbfcdx::WorkArea& area, std::string_view tagName, CallSite at = CallSite::current()) {
    markCallSite(at);
    return area.tagPosition(tagName);
}
inline void setOrder(dbfcdx::WorkArea& area, std::string_view tagName, CallSite at = CallSite::current()) {
    markCallSite(at);
    area.setOrder(tagName);
}

}  // namespace zova
