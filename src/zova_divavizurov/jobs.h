// The two balance jobs of the store loop.
#pragma once

#include <string_view>

namespace zova {

// Copies every product's stock of the store into the balance table.
void stockSnapshotJob(std::string_view storeDir);
// Recomputes the movement totals of every balance row of the store.
void movementAggregationJob(std::string_view storeDir);

}  // namespace zova
