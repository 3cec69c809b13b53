// A cheap stack of the program's active routines, for the "Called from"
// lines of the fatal report. Each routine opens a frame on entry:
//     ROUTINE("ABRA");
// and marks the line it is at before steps that can fail:
//     AT_LINE();
#pragma once

namespace zova {

struct RoutineFrame {
    const char* name;
    int line;
};

class RoutineScope {
public:
    RoutineScope(const char* name, int line);
    ~RoutineScope();
    RoutineScope(const RoutineScope&) = delete;
    RoutineScope& operator=(const RoutineScope&) = delete;
};

void setRoutineLine(int line);

// Active frames, innermost last.
int routineDepth();
const RoutineFrame& routineAt(int index);  // 0 = outermost (MAIN)

// The frames that were active where the error being reported arose. An error
// that unwinds routines leaves them here (the first routine it leaves takes a
// copy of the stack), so a handler at the top still sees where it came from;
// when no routine was unwound since the program last went on normally (a
// routine entered or a line marked), these are the active frames.
int failureDepth();
const RoutineFrame& failureAt(int index);  // 0 = outermost (MAIN)

}  // namespace zova

#define ROUTINE(name) ::zova::RoutineScope zova_routine_scope_(name, __LINE__)
#define AT_LINE() ::zova::setRoutineLine(__LINE__)
