// The two balance jobs of the store loop.
#pragma once

#include <string_view>

namespace zova {

// The movement job's work table, scratch of one job: made under the first
// name where the file system allows it, else under the second, in the
// working directory.
inline constexpr std::string_view kWorkTable = "mem:_mov";
inline constexpr std::string_view kFallbackWorkTable = "tmp\\_mov";
// The optional second movement table of a store; its index is made once.
inline constexpr std::string_view kSecondTable = "se_movnf_idx";

// Copies every product's stock of the store into the balance table.
void stockSnapshotJob(std::string_view storeDir);
// Recomputes the movement totals of every balance row of the store.
void movementAggregationJob(std::string_view storeDir);

}  // namespace zova
