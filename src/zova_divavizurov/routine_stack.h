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

}  // namespace zova

#define ROUTINE(name) ::zova::RoutineScope zova_routine_scope_(name, __LINE__)
#define AT_LINE() ::zova::setRoutineLine(__LINE__)
