#pragma once
#include "Util/FloatVectorBase.h"
#include "Util/IntVectorBase.h"

#include <cstdint>

namespace Orvane
{
/** The engine's random generator: s' = s x 196314165 + 907633515 (mod 2^32); a draw is the new state read as a
    signed 32-bit number times 2^-31, in [-1, 1). Stateless; the states live in the modulator blocks. */
struct EngineRandom
{
    static constexpr uint32_t Next(uint32_t state) { return state * 196314165u + 907633515u; }
    static IntVectorBase Next(IntVectorBase state)
    {
        return state * IntVectorBase(196314165) + IntVectorBase(907633515);
    }

    static float ToFloat(uint32_t state) { return static_cast<float>(static_cast<int32_t>(state)) * kScale; }
    static FloatVectorBase ToFloat(IntVectorBase state) { return FloatVectorBase::FromInt(state) * FloatVectorBase(kScale); }

    static constexpr float kScale = 1.0f / 2147483648.0f;
};
} // namespace Orvane
