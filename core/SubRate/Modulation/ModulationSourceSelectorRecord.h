#pragma once
#include "SubRate/Modulation/ModulationSource.h"

#include <string>
#include <vector>

namespace Orvane
{
class Context;

/** What a source that went away remembers of the selectors that used it: its identifier and their full paths, so
    that the selectors can be given it again. Threads: control threads. */
class ModulationSourceSelectorRecord
{
public:
    ModulationSourceSelectorRecord(Context* context, ModulationSourceId id, std::vector<std::string> paths);
    /** Each path with its own identifier (ids[i] for paths[i]); `id` for the paths past the end of ids. */
    ModulationSourceSelectorRecord(Context* context, ModulationSourceId id, std::vector<std::string> paths,
                                   std::vector<ModulationSourceId> ids);

    /** Sets its identifier (UndoAction) on every selector that the context's object directory still finds; false
        when one of the paths is missing (the others are set all the same). */
    bool Restore() const;

private:
    Context* context;
    ModulationSourceId sourceId;
    std::vector<std::string> selectorPaths;
    std::vector<ModulationSourceId> selectorIds;
};
} // namespace Orvane
