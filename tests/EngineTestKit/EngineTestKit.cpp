#include "EngineTestKit.h"

#include <mutex>

namespace EngineTestKit
{
namespace
{
uint32_t ReadFixedCycleCounter()
{
    return FixedCycleCounter::kValue;
}
} // namespace

TestSourceData::TestSourceData()
{
    for(int lane = 0; lane < 4; ++lane)
    {
        voices[static_cast<size_t>(lane)].mIndex = lane;
        voices[static_cast<size_t>(lane)].mModulationSourceData = this;
    }
}

TestPatch::TestPatch(Orvane::Context* engineContext)
    : ServerObject("Patch"), context(engineContext), modulationContext(engineContext, this)
{
    modulationContext.sources[kLaneSourceId] = &laneSource;
    context->SetRootObject(this);
}

TestPatch::~TestPatch()
{
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
    context->SetRootObject(nullptr);
}

TestProduct::TestProduct()
{
    std::lock_guard<std::mutex> lock(sMutex);
    previous = sInstance;
    sInstance = this;
}

TestProduct::~TestProduct()
{
    std::lock_guard<std::mutex> lock(sMutex);
    sInstance = previous;
}

FixedCycleCounter::FixedCycleCounter()
{
    Orvane::ModulatorBaseSubRateParams::SetCycleCounter(&ReadFixedCycleCounter);
}

FixedCycleCounter::~FixedCycleCounter()
{
    Orvane::ModulatorBaseSubRateParams::SetCycleCounter(nullptr);
}
} // namespace EngineTestKit
