#pragma once

namespace zova {

// The whole run: start-up, the store registry, the store loop.
void MAIN();

}  // namespace zova
