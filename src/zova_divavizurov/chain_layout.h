// The chain's files as the program names them, gathered for the chain's
// tools, which must see them exactly as the run does; each name is defined
// in the module that owns it.
#pragma once

#include <string_view>
#include <vector>

#include "dbfcdx/heal.h"

#include "zova_divavizurov/balance_table.h"   // kBalanceTable
#include "zova_divavizurov/console.h"         // kProgramLogSuffix
#include "zova_divavizurov/jobs.h"            // kProductTable, kMovementTable, kSecondTable, kWorkTable
#include "zova_divavizurov/run_context.h"     // kHeadOfficeStore, Store
#include "zova_divavizurov/registry.h"        // kRegistryTable, registryListsStore
#include "zova_divavizurov/run_log.h"         // kLogTable
#include "zova_divavizurov/settings.h"        // kSettingsFileName, kCentralSetting, kDefaultCentral
#include "zova_divavizurov/signature_file.h"  // kSignatureExtension

namespace zova {

// The extensions of a table and of its production index.
inline constexpr std::string_view kTableExtension = ".dbf";
inline constexpr std::string_view kIndexExtension = ".cdx";

// The tags the program itself defines in a table's production index, for a
// rebuild of an index file that no longer tells them: the balance table's
// lookup tag and the second movement table's tag. None for other tables.
std::vector<dbfcdx::TagDefinition> programTagsOf(std::string_view tableFile);

}  // namespace zova
