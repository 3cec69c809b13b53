// Shared helpers of the engine tests: a temporary directory, raw file bytes,
// small tables, and the helper process engine_child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbfcdx/engine.h"

namespace enginetest {

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
uint32_t le32(const std::string& bytes, size_t at);
uint16_t le16(const std::string& bytes, size_t at);
// Marks record n deleted (or active) directly in the file.
void setDeletedFlag(const std::string& dbf, int64_t n, bool deleted);

dbfcdx::FieldDesc field(const std::string& name, char type, int length, int decimals = 0);

// Creates `path` with fields CODE N(6), NAME C(10), and `rows` records
// CODE = i, NAME = "N<i>" (i = 1..rows), written through an exclusive open.
void makeNumbered(dbfcdx::Engine& engine, const std::string& path, int rows);

// Runs engine_child with the arguments (each quoted); in the background
// when asked. Returns the exit code of a foreground run.
int runChild(const std::vector<std::string>& args, bool background = false);
// Waits until a file exists (at most a few seconds); false on time-out.
bool waitForFile(const std::string& path);

// Runs python3 (the system one, with Debian's dbfread) on a script; its stdout.
std::string runPython(const std::string& script, const TempDir& dir);

// Expects a RuntimeError with that subsystem and code from the statement.
#define EXPECT_RUNTIME_ERROR(stmt, sub, num)                                      \
    do {                                                                           \
        try {                                                                      \
            stmt;                                                                  \
            ADD_FAILURE() << "no error from " #stmt;                               \
        } catch (const dbfcdx::RuntimeError& e) {                                  \
            EXPECT_EQ(e.subsystem + "/" + std::to_string(e.code),                  \
                      std::string(sub) + "/" + std::to_string(num)) << e.message(); \
        }                                                                          \
    } while (0)

}  // namespace enginetest
