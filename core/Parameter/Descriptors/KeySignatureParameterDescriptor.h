#pragma once
#include "Parameter/BasicParameterDescriptor.h"

namespace Orvane
{
/** "C", "C#", "D", ... "B". */
extern const char* const KeySignatureName[12];

/** A key 0 ... 11 (C to B) shown by its name. Immutable after construction; any thread. */
class KeySignatureParameterDescriptor : public BasicParameterDescriptor
{
public:
    KeySignatureParameterDescriptor(const char* name, bool canModulate);

    /** The name of the value clipped to 0 ... 11; "C" for a value of another kind. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** Trimmed, any case: a note letter and an optional "#" that name a key; anything else gives 0. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;
    int GetMaxTextLength() const override { return 4; }

    static KeySignatureParameterDescriptor NonModulatableKeySignatureInstance; // "Non-Modulatable Key Signature"
};
} // namespace Orvane
