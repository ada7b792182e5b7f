#include "Engine/Engine.h"

namespace Orvane
{
Engine::Engine(Context& context) : systemCost(&context) {}
} // namespace Orvane
