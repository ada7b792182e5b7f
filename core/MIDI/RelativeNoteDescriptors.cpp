/*
 * Defines the two relative-note settings as global descriptors; the offset spans three octaves
 * either way, -36 to 36.
 */
#include "MIDI/RelativeNoteDescriptors.h"

namespace Orvane
{
BasicParameterDescriptor sNoteOffsetDescriptor("RelativeNoteOffset", -36, 36, nullptr, ParameterDescriptor::NumericInt,
                                               nullptr, false, false);
PercentParameterDescriptor sVelocityScaleDescriptor("RelativeNoteVelocityScale", 1, 200, false, false, false);
} // namespace Orvane
