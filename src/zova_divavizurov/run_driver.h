#pragma once

#include <string_view>

#include "dbfcdx/engine.h"
#include "zova_divavizurov/registry.h"  // kRegistryTable
#include "zova_divavizurov/routine_stack.h"

namespace zova {

// The whole run: start-up, the heal when the last run did not end normally,
// the store registry, the store loop.
void MAIN(dbfcdx::Engine& engine, CallSite calledFrom = CallSite::current());

}  // namespace zova
