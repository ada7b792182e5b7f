#pragma once
#include <functional>

namespace Orvane::CommonProduct
{

/** Randomizes a part of the current sound. Thread rules are those of the implementation. */
class RandomizerBase
{
public:
    virtual ~RandomizerBase() = default;

    /** Randomizes the part named by `scope` (the application's scope numbers) of the layer; `done`, when set, is
        called afterwards whether or not the randomize succeeded. */
    virtual void RandomizeScope(int scope, int layerIndex, float fxModKnobValuesScalePercent,
                                float modulationIntensitiesScalePercent, bool randomizeFxEnables,
                                float speedScalePercent, std::function<void()> done) = 0;
};

} // namespace Orvane::CommonProduct
