/*
 * Builds the per-lane state of a modulator and supplies the neutral behaviour a kind inherits when
 * it overrides nothing. A block is first constructed in given memory, then InitializeBase fills
 * and seeds it; a later start marks a lane active, and CopyLane can move one lane's state between
 * blocks. Voices map to lanes through their index. The seed counter is one process-wide function
 * pointer, shared by all blocks.
 */
#include "SubRate/Components/Modulator/ModulatorBase.h"

#include "Voice/Voice.h"

#include <new>
#include <x86intrin.h>

namespace Orvane
{
namespace
{
uint32_t ReadTimeStampCounter()
{
    return static_cast<uint32_t>(__rdtsc());
}

std::atomic<ModulatorBaseSubRateParams::CycleCounterFunction> sModulatorCycleCounter{&ReadTimeStampCounter};

// The low two bits of the voice index pick the lane, so voice 6 uses lane 2. Without a voice the
// result is lane 0.
int32_t ModulatorLaneOf(const Voice* voice)
{
    return voice != nullptr ? voice->GetIndex() & 3 : 0;
}
} // namespace

void ModulatorBaseSubRateParams::SetCycleCounter(CycleCounterFunction counter)
{
    // The stored pointer is never null, which lets ReadCycleCounter call it without a check.
    sModulatorCycleCounter.store(counter != nullptr ? counter : &ReadTimeStampCounter);
}

uint32_t ModulatorBaseSubRateParams::ReadCycleCounter()
{
    return sModulatorCycleCounter.load()();
}

void ModulatorBaseSubRateParams::CopyLane(int to, int from, const ModulatorBaseSubRateParams& source)
{
    // Any nonzero source mask is widened to all bits, because a lane only counts as running when
    // its whole mask is set.
    activeMask.SetLane(to, source.activeMask[from] != 0 ? -1 : 0);
    for(int i = 0; i < 4; ++i)
    {
        outputs[i].value.SetLane(to, source.outputs[i].value[from]);
        outputs[i].second.SetLane(to, source.outputs[i].second[from]);
    }
    randomState[to] = source.randomState[from];
}

ModulatorBaseSubRateParams* ModulatorBaseSubRateParams::Create(void* memory)
{
    auto* params = new(memory) ModulatorBaseSubRateParams();
    params->InitializeBase();
    return params;
}

void ModulatorBaseSubRateParams::InitializeBase()
{
    // Each lane's state follows from the one before, modulo 2^32: a first state of 1 gives -6,
    // then 29, then -146. Neighbouring lanes cannot get equal states, since s = ~(5s) would need
    // 6s to be odd. The shift by 4 drops address bits that are zero through the 16-byte alignment.
    ModulatorBaseSubRateParams* params = this;
    params->alwaysStart = false;
    params->headWords[0] = params->headWords[1] = 0;
    params->activeMask = IntVectorBase(0);
    for(auto& output : params->outputs)
        output = {FloatVectorBase(), FloatVectorBase()};
    // Seeds differ between blocks (their addresses) and between runs (the cycle counter).
    uint32_t state =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&params->randomState[0]) >> 4) + ReadCycleCounter();
    params->randomState[0] = state;
    for(int i = 1; i < 4; ++i)
    {
        state = ~(5u * state);
        params->randomState[i] = state;
    }
    params->secondSeed =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&params->secondSeed) >> 4) + ReadCycleCounter();
}

ModulatorBase::ModulatorBase(const char* name, int subRateModulo) : ServerObject(name), mSubRateModulo(subRateModulo) {}

ModulatorBase::~ModulatorBase() = default;

ModulatorBaseSubRateParams* ModulatorBase::CreateModulatorSubRateParams(void* memory)
{
    return ModulatorBaseSubRateParams::Create(memory);
}

void ModulatorBase::ReleaseModulatorSubRateParams(ModulatorBaseSubRateParams*) {}

// Goes through the virtual type name, so a kind that overrides only that one gets the same text
// here.
const char* ModulatorBase::GetAbbreviatedModulatorTypeName() const
{
    return GetModulatorTypeName();
}

ModulationSourceCategory ModulatorBase::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOther;
}

bool ModulatorBase::IsPolyphonicModulator() const
{
    return false;
}

bool ModulatorBase::VoiceModulatorUsingPatchMode() const
{
    return false;
}

void ModulatorBase::ProcessSubRate(const ModulationSourceData*, ModulatorBaseSubRateParams*, IntVectorBase) {}

bool ModulatorBase::StartProcessingWantsReferenceVoice(const Voice*) const
{
    return false;
}

void ModulatorBase::StartProcessingWithReferenceVoice(const Voice* voice, ModulatorBaseSubRateParams* params,
                                                      const ModulatorBaseSubRateParams*, int, int variationIndex)
{
    // The variation is set up before the lane is marked active, so an override finds the lane's
    // mask as it was before the start. The reference block and lane are not used here.
    InitializeVoiceVariation(voice, params, variationIndex);
    params->activeMask.SetLane(ModulatorLaneOf(voice), -1);
}

void ModulatorBase::ProcessNoteOff(const Voice*, ModulatorBaseSubRateParams*) {}

void ModulatorBase::Retrigger(const Voice*, ModulatorBaseSubRateParams*, bool) {}

void ModulatorBase::RetriggerWithReferenceVoice(const Voice*, ModulatorBaseSubRateParams*,
                                                const ModulatorBaseSubRateParams*, int, bool)
{
}

void ModulatorBase::NotifyPatchProcessNoteOn(const ModulationSourceData*, ModulatorBaseSubRateParams*) {}

int ModulatorBase::GetSubRateCost() const
{
    return 1000;
}

void ModulatorBase::InitializeVoiceVariation(const Voice*, ModulatorBaseSubRateParams*, int) {}

bool ModulatorBase::IsValid(const ModulationSourceData*) const
{
    return true;
}

bool ModulatorBase::HasOutput(int index) const
{
    return index == 0;
}

std::string ModulatorBase::GetOutputName(int) const
{
    return {};
}

void ModulatorBase::IncrementUsedAsBuiltInModulation()
{
    ++mUsedAsBuiltInModulation;
}

// A call that finds the count at zero leaves it there.
void ModulatorBase::DecrementUsedAsBuiltInModulation()
{
    if(mUsedAsBuiltInModulation.load() > 0)
        --mUsedAsBuiltInModulation;
}

// Does not set the lane's active bit; a kind that starts through this method has to do so in its
// override.
void ModulatorBase::DoStartProcessing(const ModulationSourceData*, ModulatorBaseSubRateParams*, int) {}
} // namespace Orvane
