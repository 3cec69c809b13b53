#pragma once

#include "dbfcdx/engine.h"

namespace zova {

// The whole run: start-up, the store registry, the store loop.
void MAIN(dbfcdx::Engine& engine);

}  // namespace zova
