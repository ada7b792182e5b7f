#pragma once
#include "Util/DeletedAtShutdown.h"
#include <string>

namespace Orvane
{
/** The process-wide description of the processor the engine runs on: its brand name, as the processor reports it.

    The first GetInstance() happens before other threads use it; afterwards any thread may read it. */
class CpuInfo : public DeletedAtShutdown
{
public:
    // The single instance, created on first use; null while it is being created.
    static CpuInfo* GetInstance();

    CpuInfo();
    ~CpuInfo() override; // forgets the instance when it is this one

    // The processor's brand name; empty when the processor does not report one.
    const std::string& GetProcessorName() const { return processorName; }

private:
    std::string processorName;

    static CpuInfo* sInstance;
    static bool sAlreadyInside;
};
} // namespace Orvane
