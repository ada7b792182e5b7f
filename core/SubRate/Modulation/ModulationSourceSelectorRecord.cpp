/*
 * Puts identifiers back on selectors found by path at the time of the restore, so a selector
 * deleted and created again under the same path is still reached.
 */
#include "SubRate/Modulation/ModulationSourceSelectorRecord.h"
#include "Object/Context.h"

namespace Orvane
{
ModulationSourceSelectorRecord::ModulationSourceSelectorRecord(Context* engineContext, ModulationSourceId id,
                                                               std::vector<std::string> paths)
    : context(engineContext), sourceId(id), selectorPaths(std::move(paths))
{
}

ModulationSourceSelectorRecord::ModulationSourceSelectorRecord(Context* engineContext, ModulationSourceId id,
                                                               std::vector<std::string> paths,
                                                               std::vector<ModulationSourceId> ids)
    : context(engineContext), sourceId(id), selectorPaths(std::move(paths)), selectorIds(std::move(ids))
{
}

bool ModulationSourceSelectorRecord::Restore() const
{
    bool allFound = true;
    for(size_t i = 0; i < selectorPaths.size(); ++i)
    {
        const std::string& path = selectorPaths[i];
        // With three paths, ids {7, 9} and sourceId 4, the selectors get 7, 9 and 4; without ids
        // each gets sourceId.
        const ModulationSourceId id = i < selectorIds.size() ? selectorIds[i] : sourceId;
        // The intrusive pointer keeps the selector alive during SetValue. A null context makes
        // each path count as missing.
        boost::intrusive_ptr<Object> selector = context != nullptr ? context->FindObjectByFullPath(path) : nullptr;
        if(selector == nullptr)
        {
            allFound = false;
            continue;
        }
        selector->SetValue(ParameterValue::Int32(id), Object::UndoAction);
    }
    return allFound;
}
} // namespace Orvane
