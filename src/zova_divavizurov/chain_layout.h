// The chain's files as the program names them, and which rows of the store
// registry a run visits: what the chain's tools must see exactly as the run
// does (the run driver takes its registry, settings and run-guard rules
// from here).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "zova_divavizurov/run_context.h"

namespace zova {

// The settings key naming the central directory, and its value when the
// settings file does not give one. The value is used as a prefix.
inline constexpr std::string_view kCentralSetting = "SYNC_DIRETORIO_DA_CENTRAL";
inline constexpr std::string_view kDefaultCentral = "c:\\marzel\\";

// Central tables (in the central directory).
inline constexpr std::string_view kRegistryTable = "qb_sync";
inline constexpr std::string_view kBalanceTable = "se_prdlj";
inline constexpr std::string_view kLogTable = "sync_log";

// Store tables (in each store's directory).
inline constexpr std::string_view kProductTable = "se_prod";
inline constexpr std::string_view kMovementTable = "se_movnf";
inline constexpr std::string_view kSecondMovementTable = "se_movnf_idx";  // optional

// The movement job's work table (in the working directory), and the name
// taken when the first cannot be created.
inline constexpr std::string_view kWorkTable = "mem:_mov";
inline constexpr std::string_view kFallbackWorkTable = "tmp\\_mov";

inline constexpr std::string_view kTableExtension = ".dbf";
inline constexpr std::string_view kIndexExtension = ".cdx";
// A store table's signature file: table name + this.
inline constexpr std::string_view kSignatureExtension = ".sync";
// The program log: the executable's full path + this.
inline constexpr std::string_view kProgramLogSuffix = ".log";

// The head office's store number; its tables live in the central directory.
inline constexpr int kHeadOfficeStore = 1;

// One run at a time per chain: two runs that reach the same new product
// would both append its row. A run holds this byte of its registry file
// locked while it runs, beyond every range the table locks use, so other
// programs are not affected; a second run waits until the first has ended.
inline constexpr uint64_t kRunGuardOffset = 0x7FFFFFFE00000000ULL;

// Whether the run visits a registry row (store number and trimmed
// directory), given the stores listed by the rows before it: a positive
// store number with a directory, the first row of each store number only.
bool registryListsStore(double number, std::string_view directory, const std::vector<Store>& listedBefore);

}  // namespace zova
