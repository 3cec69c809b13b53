#pragma once

#include <string_view>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/registry.h"  // kRegistryTable

namespace zova {

// The whole run: start-up, the store registry, the store loop.
void MAIN(dbfcdx::Engine& engine);

}  // namespace zova
