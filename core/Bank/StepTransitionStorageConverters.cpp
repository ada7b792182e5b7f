/*
 * Defines two constant tables that pair the index of a transition choice with its stored message
 * number. They are initialised at compile time, so descriptors built at start-up can already use
 * them.
 */
#include "Bank/StepTransitionStorageConverters.h"

#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"

namespace Orvane
{
// The position of an entry is the choice's index, so reordering entries changes what stored
// numbers mean.
constinit const TableMappingStorageConverter<int, int, 5, 4> LaneLevelStepTransitionTypeStorageConverter(
    {VelkProtocolMessage::LANELEVEL_STEP_TRANSITION_TYPE_STEP, VelkProtocolMessage::LANELEVEL_STEP_TRANSITION_TYPE_RAMP,
     VelkProtocolMessage::LANELEVEL_STEP_TRANSITION_TYPE_EXP, VelkProtocolMessage::LANELEVEL_STEP_TRANSITION_TYPE_LOG,
     VelkProtocolMessage::LANELEVEL_STEP_TRANSITION_TYPE_USE_STEPS});
constinit const TableMappingStorageConverter<int, int, 4, 0> StepTransitionTypeStorageConverter(
    {VelkProtocolMessage::STEP_TRANSITION_TYPE_STEP, VelkProtocolMessage::STEP_TRANSITION_TYPE_RAMP,
     VelkProtocolMessage::STEP_TRANSITION_TYPE_EXP, VelkProtocolMessage::STEP_TRANSITION_TYPE_LOG});
} // namespace Orvane
