// The one runtime error type of the table engine and of the program.
//
// The engine raises it; the program's top level turns it into the fatal
// report; the movement job's trapped block catches it without any report.
// Every error raised is made by one of the named constructors below, which
// hold each error's subsystem, code and description, here alone.
#pragma once

#include <exception>
#include <string>

namespace dbfcdx {

// "(DOS Error n)": the operating system's code as every report prints it.
inline std::string dosErrorText(int osCode) { return "(DOS Error " + std::to_string(osCode) + ")"; }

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
    // The message, then a blank and "(DOS Error n)" when the OS reported a code.
    std::string messageWithOsCode() const { return osCode ? message() + " " + dosErrorText(osCode) : message(); }
    const char* what() const noexcept override { return description.c_str(); }

    // ---- The driver's own errors (DBFCDX), on a table or index file ----
    static RuntimeError openError(std::string file, int os = 0) { return driver(1001, "Open error", file, os); }
    static RuntimeError indexOpenError(std::string file, int os = 0) { return driver(1003, "Open error", file, os); }
    static RuntimeError createError(std::string file, int os = 0) { return driver(1004, "Create error", file, os); }
    static RuntimeError indexCreateError(std::string file, int os = 0) {
        return driver(1006, "Create error", file, os);
    }
    static RuntimeError readError(std::string file, int os = 0) { return driver(1010, "Read error", file, os); }
    // The code of "Write error", of a table or index file and of a plain file alike.
    static constexpr int kWriteErrorCode = 1011;
    static RuntimeError writeError(std::string file, int os = 0) {
        return driver(kWriteErrorCode, "Write error", file, os);
    }
    static RuntimeError corruption(std::string file) { return driver(1012, "Corruption detected", file); }
    // A value of the wrong type for a field, a key or a seek.
    static RuntimeError dataTypeError(std::string operand) { return driver(1020, "Data type error", operand); }
    // A value too wide for its field.
    static RuntimeError dataWidthError(std::string operand) { return driver(1021, "Data width error", operand); }
    // An index key too long for the index file.
    static RuntimeError keyWidthError(std::string file) { return driver(1054, "Data width error", file); }
    static RuntimeError lockRequired(std::string file) { return driver(1022, "Lock required", file); }
    // `offersDefault`: the caller could go on without the new record.
    static RuntimeError appendLockFailed(std::string file, bool offersDefault = false) {
        RuntimeError e = driver(1024, "Append lock failed", file);
        e.canDefault = offersDefault;
        return e;
    }
    static RuntimeError writeNotAllowed(std::string file) { return driver(1025, "Write not allowed", file); }
    static RuntimeError lockError(std::string file, int os = 0) { return driver(1038, "Lock error", file, os); }
    static RuntimeError notIndexed(std::string file) { return driver(1201, "Workarea not indexed", file); }

    // ---- Table commands without a table or with a bad alias (DBCMD) ----
    static RuntimeError workareaNotInUse(std::string operation) {
        return {"DBCMD", 2001, "Workarea not in use", std::move(operation)};
    }
    static RuntimeError illegalAlias(std::string alias) {
        return {"DBCMD", 1010, "Illegal characters in alias", std::move(alias)};
    }
    static RuntimeError aliasInUse(std::string alias) {
        return {"DBCMD", 1011, "Alias already in use", std::move(alias)};
    }

    // ---- Everything else (BASE) ----
    static RuntimeError undefinedFunction(std::string operand) {
        return {"BASE", 1001, "Undefined function", std::move(operand)};
    }
    // `offersRetry`: selecting a work area by alias may be tried again.
    static RuntimeError aliasMissing(std::string operand, bool offersRetry = false) {
        return {"BASE", 1002, "Alias does not exist", std::move(operand), 0, offersRetry};
    }
    static RuntimeError variableMissing(std::string operand) {
        return {"BASE", 1003, "Variable does not exist", std::move(operand)};
    }
    // A plain file (not a table) that could not be read or written.
    static RuntimeError fileReadError(std::string file, int os = 0) {
        return {"BASE", 1010, "Read error", std::move(file), os};
    }
    static RuntimeError fileWriteError(std::string file, int os = 0) {
        return {"BASE", kWriteErrorCode, "Write error", std::move(file), os};
    }
    // `code` names the operation whose argument was wrong.
    static RuntimeError argumentError(int code, std::string operation) {
        return {"BASE", code, "Argument error", std::move(operation)};
    }
    static RuntimeError boundError(std::string operation) {
        return {"BASE", 1132, "Bound error", std::move(operation)};
    }
    static RuntimeError stringOverflow(std::string operation) {
        return {"BASE", 1209, "String overflow", std::move(operation)};
    }
    static RuntimeError syntaxError(std::string operand) { return {"BASE", 1449, "Syntax error", std::move(operand)}; }

private:
    static RuntimeError driver(int code, const char* description, std::string& operand, int os = 0) {
        return {"DBFCDX", code, description, std::move(operand), os};
    }
};

}  // namespace dbfcdx
