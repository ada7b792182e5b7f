/*
 * Makes the output follow its input gradually, with separate speeds for rising and falling. The
 * process object holds only the parameters; the running values live in a state block that the
 * caller stores and passes in. CreateProcessSubRateParams builds that block, Initialize must then
 * set the lanes in use, and Calculate advances them once per call. Because times count calls,
 * calling Calculate more or less often changes the real speed.
 */
#include "SubRate/Components/Modulator/ModulationProcessor/ModulationProcess/ModulationProcessSmooth.h"

#include "Util/VectorKernel.h"

#include <new>

namespace Orvane
{
// CreateProcessSubRateParams builds the state in memory it is handed and cannot check its size or
// alignment, so both are checked at compile time.
static_assert(sizeof(ModulationProcessSmoothSubRateParams) <= ModulationProcessBase::kMaxSubRateParamsSize &&
                  alignof(ModulationProcessSmoothSubRateParams) <= 16,
              "the state fits the storage of a chain position");

// The time descriptor depends on the modulo, so each process has its own and hands its address to
// both parameters.
ModulationProcessSmooth::ModulationProcessSmooth(int subRateModulo, const char* name)
    : StorableServerObject<VelkProtocolMessage::ModulationProcessSmooth, ModulationProcessBase, false>(name),
      subRateModulo(subRateModulo), timeDescriptor(subRateModulo)
{
    RegisterParameter(mAttack, "Attack", &timeDescriptor, ParameterValue::Int32(0), Enabled);
    RegisterParameter(mDecay, "Decay", &timeDescriptor, ParameterValue::Int32(0), Enabled);
}

ModulationProcessSmooth::~ModulationProcessSmooth()
{
    RemoveMemberChildren();
}

ModulationProcessBaseSubRateParams* ModulationProcessSmooth::CreateProcessSubRateParams(void* memory) const
{
    return new(memory) ModulationProcessSmoothSubRateParams();
}

// Only lanes whose mask is -1 are set; the others keep their running values. A Calculate with the
// same input then finds no difference and returns the input unchanged.
void ModulationProcessSmooth::Initialize(FloatVectorBase value, const ModulationSourceData*,
                                         ModulationProcessBaseSubRateParams* params, IntVectorBase mask) const
{
    auto* state = static_cast<ModulationProcessSmoothSubRateParams*>(params);
    for(int lane = 0; lane < 4; ++lane)
        if(mask[lane] == -1)
            state->lanes[lane] = static_cast<double>(value[lane]);
}

FloatVectorBase ModulationProcessSmooth::Calculate(FloatVectorBase value, const ModulationSourceData*,
                                                   ModulationProcessBaseSubRateParams* params, IntVectorBase) const
{
    // k(T) = 1 - 2^(-4.6051702 / T); T = 0 gives an exponent of -inf, held at -127: k = 1.
    const FloatVectorBase times(static_cast<float>(mAttack.GetRawValue()), static_cast<float>(mDecay.GetRawValue()),
                                1.0f, 1.0f);
    // Attack and decay are worked out together in lanes 0 and 1; the 1.0 in the other two only
    // fills the vector. A time of 10 gives 1 - 2^-0.46, about 0.27, so a step from 0 to 1 starts
    // at 0.27 and stands at about 0.96 after 10 calls.
    const FloatVectorBase k =
        FloatVectorBase(1.0f) - VectorMath::VectorKernel::Exp2(FloatVectorBase(-4.6051702f) / times);
    const double rising = static_cast<double>(k[0]);
    const double falling = static_cast<double>(k[1]);
    auto* state = static_cast<ModulationProcessSmoothSubRateParams*>(params);
    alignas(16) float input[4];
    alignas(16) float output[4];
    value.StoreAligned(input);
    for(int lane = 0; lane < 4; ++lane)
    {
        const double x = static_cast<double>(input[lane]);
        double y = state->lanes[lane];
        // Each lane chooses its speed by comparing its previous output with the input. When they
        // are equal the difference is 0 and the choice does not matter.
        y += (x - y) * (y <= x ? rising : falling);
        // The double is kept, not the rounded output: with long times the increments get small
        // enough to be lost in a float. The mask is not read, so all four lanes advance.
        state->lanes[lane] = y;
        output[lane] = static_cast<float>(y);
    }
    return FloatVectorBase::LoadAligned(output);
}

void ModulationProcessSmooth::Store(VelkProtocolMessage::ModulationProcessSmooth& message) const
{
    message.set_attack_secs(mAttack.GetValueForStorage().GetFloat());
    message.set_decay_secs(mDecay.GetValueForStorage().GetFloat());
}

void ModulationProcessSmooth::Recall(const VelkProtocolMessage::ModulationProcessSmooth& message)
{
    mAttack.SetValueFromStorage(ParameterValue::Float(message.attack_secs()));
    mDecay.SetValueFromStorage(ParameterValue::Float(message.decay_secs()));
}
} // namespace Orvane
