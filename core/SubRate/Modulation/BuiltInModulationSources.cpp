/*
 * Implements the modulation sources with fixed identifiers outside the channel range and maps
 * those identifiers to singletons. A source receives the data of the moment, which may be null,
 * and returns a vector with one lane per voice. Tempo and the two counts give one value for the
 * whole vector, while poly legato and the random sources can differ from voice to voice. Where
 * data, performance or modulation state is absent, the result is zeros, so callers need no test of
 * their own.
 */
#include "SubRate/Modulation/BuiltInModulationSources.h"
#include "SubRate/Modulation/ModulationSourceCurves.h"
#include "SubRate/Modulation/ModulationSourceData.h"

namespace Orvane
{
FloatVectorBase ModulationSourceOff::GetValueVector(const ModulationSourceData*, int) const
{
    return FloatVectorBase();
}

bool ModulationSourceOff::HasValidValue(const ModulationSourceData*) const
{
    return false;
}

bool ModulationSourceOff::HasOutputIndex(int) const
{
    return false;
}

ModulationSourceCategory ModulationSourceOff::GetModulationSourceCategory() const
{
    return ModulationSourceCategoryOff;
}

FloatVectorBase ModulationSourceTempo::GetValueVector(const ModulationSourceData* data, int) const
{
    // The tempo is asked for only once HasPerformance has confirmed that there is one to ask.
    return data != nullptr && data->HasPerformance() ? FloatVectorBase(data->GetPerformanceTempo()) : FloatVectorBase();
}

FloatVectorBase ModulationSourcePerformanceNoteCount::GetValueVector(const ModulationSourceData* data, int) const
{
    return data != nullptr && data->HasPerformance()
               ? FloatVectorBase(ModulationCountValue(data->GetPerformanceHeldNoteCount()))
               : FloatVectorBase();
}

FloatVectorBase ModulationSourcePerformanceVoiceCount::GetValueVector(const ModulationSourceData* data, int) const
{
    return data != nullptr && data->HasPerformance()
               ? FloatVectorBase(ModulationCountValue(data->GetPerformanceNumSoundingVoices()))
               : FloatVectorBase();
}

FloatVectorBase ModulationSourcePolyLegato::GetValueVector(const ModulationSourceData* data, int) const
{
    const ModulationState* state = data != nullptr ? data->GetModulationState() : nullptr;
    if(state == nullptr)
        return FloatVectorBase();
    // The cast reinterprets bits and converts nothing. A lane of all ones keeps the whole bit
    // pattern of 1.0f (0x3F800000) and reads 1; a zero lane reads 0. The mask must therefore hold
    // full lanes: an integer 1 shares no bit with that pattern and would read 0.
    return FloatVectorBase(_mm_and_ps(_mm_castsi128_ps(state->polyLegatoMask.GetNative()), _mm_set1_ps(1.0f)));
}

namespace
{
// Indexed by the template argument, so Index 0 is called "Random 1".
constexpr const char* randomSourceNames[4] = {"Random 1 Unipolar", "Random 2 Unipolar", "Random 3 Bipolar",
                                              "Random 4 Bipolar"};
}

template <int Index>
ModulationSourceRandom<Index>::ModulationSourceRandom()
    : SingletonModulationSource<ModulationSourceRandom<Index>>(randomSourceNames[Index])
{
}

template <int Index>
FloatVectorBase ModulationSourceRandom<Index>::GetValueVector(const ModulationSourceData* data, int) const
{
    const ModulationState* state = data != nullptr ? data->GetModulationState() : nullptr;
    // Passed on unscaled: whatever fills randomValues has to keep to the unipolar or bipolar range
    // that the source's name announces.
    return state != nullptr ? state->randomValues[Index] : FloatVectorBase();
}

// The member definitions are visible in this translation unit alone, so these instantiations are
// what other units link against. A further Index needs a line here, a name in the table above and
// a case below.
template class ModulationSourceRandom<0>;
template class ModulationSourceRandom<1>;
template class ModulationSourceRandom<2>;
template class ModulationSourceRandom<3>;

ModulationSource* GetBuiltInModulationSource(ModulationSourceId id)
{
    // Identifiers 310 to 313 select Index = identifier - 310. Those from 5 to 255 belong to
    // ChannelModulationSources and get null here, so a caller has to ask both.
    switch(id)
    {
    case 0:
        return ModulationSourceOff::GetInstance();
    case 1:
        return ModulationSourceTempo::GetInstance();
    case 2:
        return ModulationSourcePerformanceNoteCount::GetInstance();
    case 3:
        return ModulationSourcePerformanceVoiceCount::GetInstance();
    case 309:
        return ModulationSourcePolyLegato::GetInstance();
    case 310:
        return ModulationSourceRandom<0>::GetInstance();
    case 311:
        return ModulationSourceRandom<1>::GetInstance();
    case 312:
        return ModulationSourceRandom<2>::GetInstance();
    case 313:
        return ModulationSourceRandom<3>::GetInstance();
    default:
        return nullptr;
    }
}
} // namespace Orvane
