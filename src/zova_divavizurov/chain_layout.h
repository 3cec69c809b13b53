// The chain's files as the program names them, gathered for the chain's
// tools, which must see them exactly as the run does; each name is defined
// in the module that owns it.
#pragma once

#include <string_view>
#include <vector>

#include "dbfcdx/heal.h"

#include "zova_divavizurov/balance_table.h"    // kBalanceTable, kBalanceFields
#include "zova_divavizurov/console.h"          // kProgramLogSuffix, programLogPath
#include "zova_divavizurov/log_table.h"        // kLogTable, kLogFieldUses
#include "zova_divavizurov/movement_tables.h"  // kMovementTable, kSecondTable, kWorkTable, kMovementFields
#include "zova_divavizurov/product_table.h"    // kProductTable, kProductFields
#include "zova_divavizurov/run_context.h"      // kHeadOfficeStore, Store
#include "zova_divavizurov/run_log.h"          // kNotReadText
#include "zova_divavizurov/registry.h"         // kRegistryTable, kRegistryFieldUses, registryListsStore
#include "zova_divavizurov/settings.h"         // kSettingsFileName, kCentralSetting, kDefaultCentral
#include "zova_divavizurov/signature_file.h"   // kSignatureExtension
#include "zova_divavizurov/table_schema.h"     // kTableExtension, kIndexExtension

namespace zova {

// The tags the program itself defines in a table's production index, for a
// rebuild of an index file that no longer tells them: the balance table's
// lookup tag and the second movement table's tag. None for other tables.
std::vector<dbfcdx::TagDefinition> programTagsOf(std::string_view tableFile);

}  // namespace zova
