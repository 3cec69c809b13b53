// The store registry "qb_sync" in the central directory: one row per store,
// with the directory of its tables and the start of the latest run that
// listed it. The run, the chain's tools and the sample writer all take its
// fields, its creation and its listing rule from here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dbfcdx/engine.h"
#include "dbfcdx/value.h"
#include "zova_divavizurov/run_context.h"
#include "zova_divavizurov/table_schema.h"

namespace zova {

constexpr std::string_view kRegistryTable = "qb_sync";

// Its fields, in structure order.
inline constexpr std::string_view kStoreNumberField = "floja";
inline constexpr std::string_view kStoreDirectoryField = "diretorio";
inline constexpr std::string_view kListedAtField = "fdataref";
// The width of the directory field: a longer directory does not fit.
inline constexpr int kStoreDirectoryWidth = 50;
// The fields as the run and the tools read them.
inline constexpr FieldUses<3> kRegistryFieldUses = {{
    {kStoreNumberField, kNumberTypes}, {kStoreDirectoryField, kCharTypes}, {kListedAtField, kTimestampTypes}}};
// The fields as a new registry has them.
const std::vector<dbfcdx::FieldDesc>& registryFields();

// Creates the registry `name` (central directory + kRegistryTable) holding
// the head office alone, whose tables live in the central directory itself.
// Part of MAIN's own work when the run calls it: it opens no routine frame.
void createRegistry(dbfcdx::Engine& engine, const std::string& name, const std::string& centralDir);

// Stamps every store the registry `centralDir` + kRegistryTable lists with
// the run's start and returns the stores in record order. Part of MAIN's
// own work: it opens no routine frame of its own. `guard` is the run's guard
// on the registry: without it (its open was refused) the walk's open is
// refused the same way and the walk fails on the empty area; a registry
// that opens by then ends the run with the guard's refusal ("Open error"),
// before anything is written, since the run did not heal what an earlier
// run left and marks nothing.
std::vector<Store> stampAndListStores(dbfcdx::Engine& engine, const std::string& centralDir,
                                      dbfcdx::Timestamp runStart, const dbfcdx::RunGuard& guard);

// Whether the run visits a registry row (store number and trimmed
// directory), given the stores listed by the rows before it: a positive
// store number with a directory, the first row of each store number only.
// Rows marked deleted count like any other.
bool registryListsStore(double number, std::string_view directory, const std::vector<Store>& listedBefore);

// One row of the registry as the tools show it.
struct RegistryRow {
    int64_t record = 0;
    double number = 0;
    std::string directory;      // trimmed
    dbfcdx::Timestamp listedAt; // start of the latest run that listed it
    bool deleted = false;
    bool listed = false;        // the run visits it
};

// Every row of the open registry in record order, each with whether the run
// lists it. Reads only; the record pointer is left past the last row.
std::vector<RegistryRow> readRegistry(dbfcdx::WorkArea& registry);
// The trimmed directory of every row of the open registry that has one,
// listed or not, in record order (what the heal looks through).
std::vector<std::string> everyStoreDirectory(dbfcdx::WorkArea& registry);
// The stores of the rows the run lists, in order.
std::vector<Store> listedStores(const std::vector<RegistryRow>& rows);

}  // namespace zova
