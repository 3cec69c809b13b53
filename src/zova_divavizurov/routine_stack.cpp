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

RoutineFrame g_failure[kMaxFrames];
int g_failureDepth = 0;
bool g_failureKept = false;  // g_failure holds the frames of the error unwinding now

int kept(int depth) { return depth < kMaxFrames ? depth : kMaxFrames; }

}  // namespace

RoutineScope::RoutineScope(const char* name, int line) {
    g_failureKept = false;  // the program goes on normally
    if (g_depth < kMaxFrames) g_stack[g_depth] = Slot{RoutineFrame{name, line}, std::uncaught_exceptions()};
    ++g_depth;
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
}

void setRoutineLine(int line) {
    g_failureKept = false;
    if (g_depth > 0 && g_depth <= kMaxFrames) g_stack[g_depth - 1].frame.line = line;
}

int routineDepth() { return kept(g_depth); }

const RoutineFrame& routineAt(int index) { return g_stack[index].frame; }

int failureDepth() { return g_failureKept ? g_failureDepth : routineDepth(); }

const RoutineFrame& failureAt(int index) { return g_failureKept ? g_failure[index] : routineAt(index); }

}  // namespace zova
