// The chain's files as the program names them, gathered for the chain's
// tools, which must see them exactly as the run does; each name is defined
// in the module that owns it. Also the registry's rule of which rows a run
// visits.
#pragma once

#include <string_view>
#include <vector>

#include "zova_divavizurov/balance_table.h"   // kBalanceTable
#include "zova_divavizurov/console.h"         // kProgramLogSuffix
#include "zova_divavizurov/jobs.h"            // kProductTable, kMovementTable, kSecondTable, kWorkTable
#include "zova_divavizurov/run_context.h"     // kHeadOfficeStore, Store
#include "zova_divavizurov/run_driver.h"      // kRegistryTable
#include "zova_divavizurov/run_log.h"         // kLogTable
#include "zova_divavizurov/settings.h"        // kSettingsFileName, kCentralSetting, kDefaultCentral
#include "zova_divavizurov/signature_file.h"  // kSignatureExtension

namespace zova {

// The extensions of a table and of its production index.
inline constexpr std::string_view kTableExtension = ".dbf";
inline constexpr std::string_view kIndexExtension = ".cdx";

// Whether the run visits a registry row (store number and trimmed
// directory), given the stores listed by the rows before it: a positive
// store number with a directory, the first row of each store number only.
bool registryListsStore(double number, std::string_view directory, const std::vector<Store>& listedBefore);

}  // namespace zova
