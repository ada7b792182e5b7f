#include "Engine/Engine.h"

namespace Orvane
{
Engine::Engine(Context& context) : systemCost(&context), parameterSmoother(&context) {}

void Engine::ProcessSubrateTick()
{
    // The pool is checked first so that an idle engine costs one atomic read per tick.
    if(parameterSmoother.GetNumActiveSmoothers() > 0)
        parameterSmoother.ProcessTick();
}
} // namespace Orvane
