/*
 * Packs the two levels a subclass reports into one four-lane vector.
 */
#include "Bank/PCM/MultiSampleKeyZoneBase.h"

namespace Orvane
{
FloatVectorBase MultiSampleKeyZoneBase::GetRelativeLevel() const
{
    float left = 0, right = 0;
    GetRelativeLevel(left, right);
    return FloatVectorBase(left, right, 0.0f, 0.0f);
}
} // namespace Orvane
