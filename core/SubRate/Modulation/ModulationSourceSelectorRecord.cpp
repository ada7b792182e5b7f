#include "SubRate/Modulation/ModulationSourceSelectorRecord.h"
#include "Object/Context.h"

namespace Orvane
{
ModulationSourceSelectorRecord::ModulationSourceSelectorRecord(Context* engineContext, ModulationSourceId id,
                                                               std::vector<std::string> paths)
    : context(engineContext), sourceId(id), selectorPaths(std::move(paths))
{
}

bool ModulationSourceSelectorRecord::Restore() const
{
    bool allFound = true;
    for(const std::string& path : selectorPaths)
    {
        boost::intrusive_ptr<Object> selector = context != nullptr ? context->FindObjectByFullPath(path) : nullptr;
        if(selector == nullptr)
        {
            allFound = false;
            continue;
        }
        selector->SetValue(ParameterValue::Int32(sourceId), Object::UndoAction);
    }
    return allFound;
}
} // namespace Orvane
