#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.h"
#include "Object/Context.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGeneratorStepListMapPool.h"

namespace Orvane
{
RhythmicStepGenerator::RhythmicStepGenerator(const char* name, ServerObject* owner, int subRateModulo,
                                             bool offerTriggerAtNoteOn, bool hasTrigger, bool loopOnly)
    : ModulatorWithTriggerBase(name, owner, subRateModulo, offerTriggerAtNoteOn, hasTrigger), mLoopOnly(loopOnly)
{
}

RhythmicStepGenerator::~RhythmicStepGenerator() = default;

ModulatorBaseSubRateParams* RhythmicStepGenerator::CreateModulatorSubRateParams(void* memory)
{
    // The default member values give the positions, the timing record and the shape value their start.
    ModulatorBaseSubRateParams* block = ModulatorWithTriggerBase::CreateModulatorSubRateParams(memory);
    static_cast<RhythmicStepGeneratorSubRateParams*>(block)->generator = this;
    return block;
}

void RhythmicStepGenerator::ReleaseModulatorSubRateParams(ModulatorBaseSubRateParams* params)
{
    ReturnStepListMapEntries(static_cast<RhythmicStepGeneratorSubRateParams*>(params));
}

bool RhythmicStepGenerator::GetMasterStartStepIndex(int&, const ModulationSourceData*, int,
                                                    RhythmicStepGeneratorSubRateParams*, bool)
{
    return false;
}

void RhythmicStepGenerator::ReturnStepListMapEntries(RhythmicStepGeneratorSubRateParams* params) const
{
    Context* context = GetContext();
    if(params == nullptr || context == nullptr)
        return;
    params->ReturnStepListMapEntries(context->GetStepListMapPool());
}
} // namespace Orvane
