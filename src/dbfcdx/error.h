// The one runtime error type of the table engine and of the program.
//
// The engine raises it; the program's top level turns it into the fatal
// report; the movement job's trapped block catches it without any report.
#pragma once

#include <exception>
#include <string>

namespace dbfcdx {

struct RuntimeError : std::exception {
    std::string subsystem;    // "DBFCDX" (driver), "DBCMD" (no table open), "BASE" (others)
    int code = 0;             // e.g. 1001
    std::string description;  // e.g. "Open error"
    std::string operand;      // the file name concerned, or the failing operation
    int osCode = 0;           // DOS-style OS error code, 0 when the OS reported none
    bool canRetry = false;    // "Retry" offered
    bool canDefault = false;  // "Default" offered

    RuntimeError() = default;
    RuntimeError(std::string subsystem_, int code_, std::string description_, std::string operand_,
                 int osCode_ = 0, bool canRetry_ = false, bool canDefault_ = false)
        : subsystem(std::move(subsystem_)), code(code_), description(std::move(description_)),
          operand(std::move(operand_)), osCode(osCode_), canRetry(canRetry_), canDefault(canDefault_) {}

    // "Error DBFCDX/1001  Open error: c:\marzel\se_prdlj.dbf"
    std::string message() const {
        return "Error " + subsystem + "/" + std::to_string(code) + "  " + description + ": " + operand;
    }
    const char* what() const noexcept override { return description.c_str(); }
};

}  // namespace dbfcdx
