// A cheap stack of the program's active routines, for the "Called from"
// lines of the fatal report. A routine takes the place it is called from as
// its last parameter, defaulted so that the caller never writes it:
//     void openTable(..., CallSite calledFrom = CallSite::current()) {
//         const RoutineScope routine(routine::kAbra, calledFrom);
// and every call into the table engine or the file checks that can fail
// goes through a function that takes its CallSite the same way
// (engine_calls.h). Each frame's line is therefore the line of the last such
// call its routine made: the failing statement's line, or the call into the
// routine where it failed.
#pragma once

#include <source_location>

namespace zova {

using CallSite = std::source_location;

struct RoutineFrame {
    const char* name;
    int line;
};

namespace routine_stack_detail {
// The line of the innermost kept frame (a spare slot when there is none or
// the stack is too deep), and whether the failure frames hold the frames of
// an error unwinding now.
extern int* g_currentLine;
extern bool g_failureKept;
}  // namespace routine_stack_detail

// The innermost routine is at this call: two stores, no call, for the jobs'
// per-row paths.
inline void markCallSite(const CallSite& at) {
    routine_stack_detail::g_failureKept = false;  // the program goes on normally
    *routine_stack_detail::g_currentLine = int(at.line());
}

class RoutineScope {
public:
    // Marks the caller's frame at `calledFrom`, then opens this routine's
    // frame at `here` (the scope's own line, until the routine's first call).
    RoutineScope(const char* name, const CallSite& calledFrom, const CallSite& here = CallSite::current());
    ~RoutineScope();
    RoutineScope(const RoutineScope&) = delete;
    RoutineScope& operator=(const RoutineScope&) = delete;
};

// Active frames, innermost last.
int routineDepth();
const RoutineFrame& routineAt(int index);  // 0 = outermost (MAIN)

// The frames that were active where the error being reported arose. An error
// that unwinds routines leaves them here (the first routine it leaves takes a
// copy of the stack), so a handler at the top still sees where it came from;
// when no routine was unwound since the program last went on normally (a
// routine entered or a call marked), these are the active frames.
int failureDepth();
const RoutineFrame& failureAt(int index);  // 0 = outermost (MAIN)

}  // namespace zova
