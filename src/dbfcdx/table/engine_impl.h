// The inside of the engine: its work areas and settings.
#pragma once

#include <memory>
#include <vector>

#include "dbfcdx/engine.h"

namespace dbfcdx {

struct Engine::Impl final : AliasResolver {
    std::vector<std::unique_ptr<WorkArea>> areas;  // areas[i] is work area i + 1 (made when first used)
    int current = 1;
    bool defaultExclusive = false;
    bool netErr = false;
    OpenRefusal lastRefusal;

    RecordSource* findAlias(std::string_view alias) override;
};

}  // namespace dbfcdx
