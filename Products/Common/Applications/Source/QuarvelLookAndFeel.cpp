/*
 * Holds only the destructor's definition, keeping it out of the header.
 */
#include "QuarvelLookAndFeel.h"

namespace Orvane::Common
{
QuarvelLookAndFeel::~QuarvelLookAndFeel() = default;
} // namespace Orvane::Common
