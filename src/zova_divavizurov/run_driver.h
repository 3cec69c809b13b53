#pragma once

#include <string_view>

#include "dbfcdx/engine.h"

namespace zova {

// The store registry in the central directory: one row per store, with the
// directory of its tables.
constexpr std::string_view kRegistryTable = "qb_sync";

// The whole run: start-up, the store registry, the store loop.
void MAIN(dbfcdx::Engine& engine);

}  // namespace zova
