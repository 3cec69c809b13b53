// The routine stack lives in fixed arrays: entering and leaving a routine
// costs a few stores and never allocates. Frames deeper than kMaxFrames are
// counted but not kept (the fatal report then starts at the deepest kept one).
#include "zova_divavizurov/routine_stack.h"

namespace zova {

namespace routine_stack_detail {

Slot g_stack[kMaxFrames];
int g_depth = 0;
CallSite g_spare;
CallSite* g_current = &g_spare;
bool g_failureKept = false;

namespace {

RoutineFrame g_failure[kMaxFrames];
int g_failureDepth = 0;

int kept(int depth) { return depth < kMaxFrames ? depth : kMaxFrames; }

RoutineFrame frameOf(const Slot& slot) { return RoutineFrame{slot.name, int(slot.at.line())}; }

}  // namespace

void keepFailure() {
    g_failureDepth = kept(g_depth);
    for (int i = 0; i < g_failureDepth; ++i) g_failure[i] = frameOf(g_stack[i]);
    g_failureKept = true;
}

}  // namespace routine_stack_detail

using namespace routine_stack_detail;

int routineDepth() { return kept(g_depth); }

RoutineFrame routineAt(int index) { return frameOf(g_stack[index]); }

int failureDepth() { return g_failureKept ? g_failureDepth : routineDepth(); }

RoutineFrame failureAt(int index) { return g_failureKept ? g_failure[index] : routineAt(index); }

}  // namespace zova
