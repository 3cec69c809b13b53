// The balance jobs run alone on small tables in a temporary directory (a
// helper process, job_child, since the movement job makes its work table in
// the working directory).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_run.h"
#include "dbfcdx/engine.h"
#include "program_fixture.h"

// What the helper counted (it prints the counts on standard error).
inline std::string countsOf(const ChildResult& r) { return r.err; }

inline std::string jobCommand(const char* job, int store) {
    return (testBinaryDir() / "job_child").string() + " " + job + " " + std::to_string(store);
}

class Jobs : public ::testing::Test {
protected:
    std::string path(const char* name) { return (dir.path() / name).string(); }
    // Balance rows (code, store, stock) in record order.
    std::vector<std::vector<double>> balanceRows() {
        dbfcdx::Engine reader;
        reader.open(path("se_prdlj"));
        dbfcdx::WorkArea& area = reader.current();
        std::vector<std::vector<double>> rows;
        for (int64_t n = 1; n <= area.recCount(); ++n) {
            area.goTo(n);
            rows.push_back({area.get("pcod").num, area.get("floja").num, area.get("peatual").num});
        }
        return rows;
    }

    TempDir dir;
    dbfcdx::Engine engine;
};

