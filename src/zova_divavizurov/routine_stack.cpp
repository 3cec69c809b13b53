// The routine stack lives in fixed arrays: entering and leaving a routine
// costs a few stores and never allocates. Frames deeper than kMaxFrames are
// counted but not kept (the fatal report then starts at the deepest kept one).
#include "zova_divavizurov/routine_stack.h"

#include <exception>

namespace zova {

namespace {

constexpr int kMaxFrames = 64;

struct Slot {
    RoutineFrame frame;
    int uncaughtAtEntry;  // errors already unwinding when the routine began
};

Slot g_stack[kMaxFrames];
int g_depth = 0;  // may exceed kMaxFrames
int g_spareLine = 0;  // marked when no frame is kept

RoutineFrame g_failure[kMaxFrames];
int g_failureDepth = 0;

int kept(int depth) { return depth < kMaxFrames ? depth : kMaxFrames; }

// The line slot of the innermost frame, when it is kept.
int* lineSlot(int depth) { return depth > 0 && depth <= kMaxFrames ? &g_stack[depth - 1].frame.line : &g_spareLine; }

}  // namespace

namespace routine_stack_detail {
int* g_currentLine = &g_spareLine;
bool g_failureKept = false;
}  // namespace routine_stack_detail

using routine_stack_detail::g_currentLine;
using routine_stack_detail::g_failureKept;

RoutineScope::RoutineScope(const char* name, const CallSite& calledFrom, const CallSite& here) {
    markCallSite(calledFrom);
    if (g_depth < kMaxFrames)
        g_stack[g_depth] = Slot{RoutineFrame{name, int(here.line())}, std::uncaught_exceptions()};
    ++g_depth;
    g_currentLine = lineSlot(g_depth);
}

RoutineScope::~RoutineScope() {
    const int top = g_depth - 1;
    if (top < kMaxFrames && !g_failureKept && std::uncaught_exceptions() > g_stack[top].uncaughtAtEntry) {
        // An error leaves this routine: keep where it arose.
        g_failureDepth = kept(g_depth);
        for (int i = 0; i < g_failureDepth; ++i) g_failure[i] = g_stack[i].frame;
        g_failureKept = true;
    }
    --g_depth;
    g_currentLine = lineSlot(g_depth);
}

int routineDepth() { return kept(g_depth); }

const RoutineFrame& routineAt(int index) { return g_stack[index].frame; }

int failureDepth() { return g_failureKept ? g_failureDepth : routineDepth(); }

const RoutineFrame& failureAt(int index) { return g_failureKept ? g_failure[index] : routineAt(index); }

}  // namespace zova
