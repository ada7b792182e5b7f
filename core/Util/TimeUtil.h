#pragma once

namespace Orvane
{

/** The monotonic high-resolution clock. Any thread. */
namespace TimeUtil
{

// Milliseconds since an arbitrary origin; never goes backwards and does not follow changes of the wall clock.
double GetMillisecondCounterHiRes();

} // namespace TimeUtil
} // namespace Orvane
