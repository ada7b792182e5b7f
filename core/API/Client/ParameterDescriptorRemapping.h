#pragma once
#include "Parameter/Descriptors/ParameterDescriptorStorage.h"
#include "Parameter/ParameterValue.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace Orvane
{
class ParameterTextConverter;

/** Makes a descriptor of the instrument look like another one on the client: the local shape (type, range,
    flags, unit), an optional text converter and the transforms of values between the two sides. Read-only
    once built; any thread. */
class ParameterDescriptorRemapping
{
public:
    ParameterDescriptorRemapping(const std::string& remoteDescriptorName, const ParameterTextConverter* converter)
        : remoteDescriptorName(remoteDescriptorName), textConverter(converter)
    {
    }
    virtual ~ParameterDescriptorRemapping() = default;

    // The instrument's value in the local form, and back. remote is the proxy's stored description.
    virtual ParameterValue TransformValueFromRemote(const ParameterDescriptorStorage& remote,
                                                    const ParameterValue& value) const = 0;
    virtual ParameterValue TransformValueToRemote(const ParameterDescriptorStorage& remote,
                                                  const ParameterValue& value) const = 0;

    const std::string& GetRemoteDescriptorName() const { return remoteDescriptorName; }
    const ParameterDescriptorStorage& GetLocalShape() const { return localShape; }
    ParameterDescriptorStorage& GetLocalShape() { return localShape; }
    const ParameterTextConverter* GetTextConverter() const { return textConverter; } // may be null

private:
    std::string remoteDescriptorName;
    ParameterDescriptorStorage localShape;
    const ParameterTextConverter* textConverter;
};

/** An ordered list of remappings; the client asks its lists by descriptor name. Read-only once built. */
class ParameterDescriptorRemappingList
{
public:
    void Add(const boost::shared_ptr<const ParameterDescriptorRemapping>& remapping)
    {
        remappings.push_back(remapping);
    }

    /** The first remapping whose remote descriptor name equals name exactly; empty when none does. */
    boost::shared_ptr<const ParameterDescriptorRemapping> GetRemapping(const std::string& name) const;

private:
    std::vector<boost::shared_ptr<const ParameterDescriptorRemapping>> remappings;
};

} // namespace Orvane
