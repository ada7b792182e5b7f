#pragma once
#include "Parameter/Descriptors/DatabaseSelectorParameterDescriptor.h"

namespace Orvane
{
class ServerObject;

/** {DATA_TYPE_MULTISAMPLE, 0}. */
extern const int32_t MultiSampleSelectorAssociatedTypes[2];

/** The descriptor of one object's multisample parameter: a UUID selector of multisamples whose text is the
    selected multisample's name. A factory multisample (a maker id: tag "Velk", bytes 6 and 7 zero) is named from
    the sample banks loaded in the owner's engine context; any other UUID, and a factory one that no loaded bank
    holds, from the sound library's database. A UUID found nowhere, and any failure of the lookup (no database yet,
    a failing statement), reads "(Missing multisample)". Undoable.

    Any thread; the owner must outlive the descriptor. */
class MultiSampleSelectorParameterDescriptor : public DatabaseUuidSelectorParameterDescriptor
{
public:
    /** owner: the object whose parameter this describes (not owned); reaches the engine context. */
    explicit MultiSampleSelectorParameterDescriptor(ServerObject* owner);

    std::string ConvertValueToText(const ParameterValue& value) const override;

    static constexpr const char* kMissingMultiSampleText = "(Missing multisample)";

private:
    ServerObject* owner;
};
} // namespace Orvane
