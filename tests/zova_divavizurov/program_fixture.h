// Small store tables for the program's unit tests: a temporary chain
// directory with the balance table, a product table and a movement table
// written through the engine.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "child_run.h"
#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"

struct ProductRow {
    double code;
    double stock;
};

struct BalanceRow {
    double code;
    double store;
    double stock;
};

struct MovementRow {
    double code;
    const char* direction;  // "E" or "S"
    double quantity;
    int age;                // days before the run date
    const char* kind;       // mTipoVen
    double counterpart;     // mCodForC
};

void writeProducts(dbfcdx::Engine& engine, const std::string& name, const std::vector<ProductRow>& rows);
void writeBalance(dbfcdx::Engine& engine, const std::string& name, const std::vector<BalanceRow>& rows);
void writeMovements(dbfcdx::Engine& engine, const std::string& name, dbfcdx::Date runDate,
                    const std::vector<MovementRow>& rows);

// Sets a file's time of last write `age` before now.
void ageFile(const std::filesystem::path& path, std::chrono::hours age);
