/*
 * Demands version 1 of the platform API and, when destroyed, closes the connection before stopping
 * the thread.
 */
#include "API/PXW/PXWClient.h"
#include "API/PXW/PXWConstants.h"

namespace Orvane
{

PXWClient::~PXWClient()
{
    Close();
    StopThread();
}

const char* PXWClient::GetRequiredApiName()
{
    return PXWConstants::OrvaneApiName;
}

int PXWClient::GetRequiredApiVersion()
{
    return 1;
}

} // namespace Orvane
