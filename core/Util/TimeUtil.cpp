#include "Util/TimeUtil.h"
#include <chrono>

namespace Orvane
{
namespace TimeUtil
{

double GetMillisecondCounterHiRes()
{
    using Clock = std::chrono::steady_clock;
    // Milliseconds per tick of the clock.
    constexpr double factor = 1000.0 * Clock::period::num / Clock::period::den;
    return static_cast<double>(Clock::now().time_since_epoch().count()) * factor;
}

} // namespace TimeUtil
} // namespace Orvane
