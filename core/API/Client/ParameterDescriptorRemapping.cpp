/*
 * Searches the list from its front, skipping the null entries that Add accepts, so the earlier of
 * two equal names wins.
 */
#include "API/Client/ParameterDescriptorRemapping.h"

namespace Orvane
{

boost::shared_ptr<const ParameterDescriptorRemapping>
ParameterDescriptorRemappingList::GetRemapping(const std::string& name) const
{
    for(const auto& remapping : remappings)
        if(remapping && remapping->GetRemoteDescriptorName() == name)
            return remapping;
    return {};
}

} // namespace Orvane
