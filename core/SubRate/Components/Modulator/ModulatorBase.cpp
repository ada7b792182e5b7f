#include "SubRate/Components/Modulator/ModulatorBase.h"

#include <new>
#include <x86intrin.h>

namespace Orvane
{
ModulatorBaseSubRateParams* ModulatorBaseSubRateParams::Create(void* memory)
{
    auto* params = new(memory) ModulatorBaseSubRateParams();
    params->alwaysStart = false;
    params->headWords[0] = params->headWords[1] = 0;
    params->activeMask = IntVectorBase(0);
    for(auto& output : params->outputs)
        output = {FloatVectorBase(), FloatVectorBase()};
    // Seeds differ between blocks (their addresses) and between runs (the cycle counter).
    uint32_t state = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&params->randomState[0]) >> 4) +
                     static_cast<uint32_t>(__rdtsc());
    params->randomState[0] = state;
    for(int i = 1; i < 4; ++i)
    {
        state = ~(5u * state);
        params->randomState[i] = state;
    }
    params->secondSeed =
        static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&params->secondSeed) >> 4) + static_cast<uint32_t>(__rdtsc());
    return params;
}

ModulatorBase::ModulatorBase(const char* name, int subRateModulo) : ServerObject(name), mSubRateModulo(subRateModulo) {}

ModulatorBase::~ModulatorBase() = default;

ModulatorBaseSubRateParams* ModulatorBase::CreateModulatorSubRateParams(void* memory)
{
    return ModulatorBaseSubRateParams::Create(memory);
}

const char* ModulatorBase::GetAbbreviatedModulatorTypeName() const
{
    return GetModulatorTypeName();
}

ModulationSourceCategory ModulatorBase::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOther;
}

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

void ModulatorBase::DecrementUsedAsBuiltInModulation()
{
    if(mUsedAsBuiltInModulation.load() > 0)
        --mUsedAsBuiltInModulation;
}

void ModulatorBase::DoStartProcessing(const ModulationSourceData*, ModulatorBaseSubRateParams*, bool) {}
} // namespace Orvane
