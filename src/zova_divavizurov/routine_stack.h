// A cheap stack of the program's active routines, for the "Called from"
// lines of the fatal report. A routine takes the place it is called from as
// its last parameter, defaulted so that the caller never writes it:
//     void openTable(..., CallSite calledFrom = CallSite::current()) {
//         const RoutineScope frame(routine::kOpenTable, calledFrom);
// and every call into the table engine or the file checks that can fail
// goes through a function that takes its CallSite the same way
// (engine_calls.h). Each frame's line is therefore the line of the last such
// call its routine made: the failing statement's line, or the call into the
// routine where it failed.
#pragma once

#include <cstdint>
#include <exception>

namespace zova {

// The line a call is made from, taken by a defaulted argument the way
// std::source_location::current() is; only the line is kept, as that is all
// the report prints, and the builtin is there in every compiler the program
// is built with (std::source_location is not, in every standard library).
class CallSite {
public:
    constexpr CallSite() noexcept = default;
    static constexpr CallSite current(std::uint_least32_t line = __builtin_LINE()) noexcept { return CallSite(line); }
    constexpr std::uint_least32_t line() const noexcept { return line_; }

private:
    constexpr explicit CallSite(std::uint_least32_t line) noexcept : line_(line) {}
    std::uint_least32_t line_ = 0;
};

struct RoutineFrame {
    const char* name;
    int line;
};

namespace routine_stack_detail {
constexpr int kMaxFrames = 64;
struct Slot {
    const char* name;
    CallSite at;          // the routine's last marked call (its own line until the first)
    int uncaughtAtEntry;  // errors already unwinding when the routine began
};
extern Slot g_stack[kMaxFrames];
extern int g_depth;             // may exceed kMaxFrames
// Where the innermost kept frame is (a spare place when there is none or
// the stack is too deep), and whether the failure frames hold the frames of
// an error unwinding now.
extern CallSite* g_current;
extern CallSite g_spare;
extern bool g_failureKept;
void keepFailure();  // an error leaves the innermost routine: keep where it arose
}  // namespace routine_stack_detail

// The innermost routine is at this call: two stores, for the jobs' per-row
// paths.
inline void markCallSite(const CallSite& at) {
    routine_stack_detail::g_failureKept = false;  // the program goes on normally
    *routine_stack_detail::g_current = at;
}

class RoutineScope {
public:
    // Marks the caller's frame at `calledFrom`, then opens this routine's
    // frame at `here` (the scope's own line, until the routine's first call).
    RoutineScope(const char* name, const CallSite& calledFrom, const CallSite& here = CallSite::current()) {
        using namespace routine_stack_detail;
        markCallSite(calledFrom);
        if (g_depth < kMaxFrames) {
            g_stack[g_depth] = Slot{name, here, std::uncaught_exceptions()};
            g_current = &g_stack[g_depth].at;
        } else {
            g_current = &g_spare;
        }
        ++g_depth;
    }
    ~RoutineScope() {
        using namespace routine_stack_detail;
        const int top = g_depth - 1;
        if (top < kMaxFrames && !g_failureKept && std::uncaught_exceptions() > g_stack[top].uncaughtAtEntry)
            keepFailure();
        --g_depth;
        g_current = g_depth > 0 && g_depth <= kMaxFrames ? &g_stack[g_depth - 1].at : &g_spare;
    }
    RoutineScope(const RoutineScope&) = delete;
    RoutineScope& operator=(const RoutineScope&) = delete;
};

// Active frames, innermost last.
int routineDepth();
RoutineFrame routineAt(int index);  // 0 = outermost (MAIN)

// The frames that were active where the error being reported arose. An error
// that unwinds routines leaves them here (the first routine it leaves takes a
// copy of the stack), so a handler at the top still sees where it came from;
// when no routine was unwound since the program last went on normally (a
// routine entered or a call marked), these are the active frames.
int failureDepth();
RoutineFrame failureAt(int index);  // 0 = outermost (MAIN)

}  // namespace zova
