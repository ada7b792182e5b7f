#pragma once
#include "API/Client/Client.h"

namespace Orvane
{

/** An instrument client that accepts only instruments of the platform API (PXWConstants::OrvaneApiName, version
    1). Thread rules are those of Client. */
class PXWClient : public Client
{
public:
    const char* GetRequiredApiName() override;
    int GetRequiredApiVersion() override;
};

} // namespace Orvane
