#pragma once
#include "API/Client/Client.h"

namespace Orvane
{

/** An instrument client that accepts only instruments of the platform API (PXWConstants::OrvaneApiName, version
    1). Thread rules are those of Client. */
class PXWClient : public Client
{
public:
    PXWClient() = default;
    // Closes and ends the poll thread before this part of the object goes.
    ~PXWClient() override;

    const char* GetRequiredApiName() override;
    int GetRequiredApiVersion() override;
};

} // namespace Orvane
