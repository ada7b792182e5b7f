#pragma once
#include "Parameter/ServerParameterDescriptor.h"

namespace Orvane
{
/** The descriptor of parameters that hold the 64-bit id of another object (ObjectIdParameter, ObjectAlias): the id
    is shown as upper-case hexadecimal digits without prefix or leading zeros. Immutable after construction; any
    thread. */
class ObjectIdParameterDescriptor : public ServerParameterDescriptor
{
public:
    ObjectIdParameterDescriptor();

    ParameterType GetParameterType() const override; // ObjectAlias
    int GetMaxTextLength() const override;           // 16
    /** The Int64 as hexadecimal; 0 for a value of another kind. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** Hexadecimal text (either case) as an Int64; 0 when the text does not parse. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;

    static ObjectIdParameterDescriptor sInstance; // "Object ID"
};
} // namespace Orvane
