#pragma once
#include "Parameter/Descriptors/PercentParameterDescriptor.h"

namespace Orvane
{
// The settings of the relative-note source; not modulatable, not smoothed.
extern BasicParameterDescriptor sNoteOffsetDescriptor;      // "RelativeNoteOffset", -36..36 semitones
extern PercentParameterDescriptor sVelocityScaleDescriptor; // "RelativeNoteVelocityScale", 1..200 %
} // namespace Orvane
