/*
 * Defines the tempo, sync switch, base note and multiplier descriptors as shared global objects.
 * Tempo and multiplier are scaled numbers, while the switch is a list index that its converter
 * maps to a stored number.
 */
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.h"

namespace Orvane
{
namespace BPMParameterDescriptors
{
// The order must match the converter's table: index 1 shows "System Tempo" and is stored as
// SYNC_SWITCH_MIDI.
const char* const SyncSwitchTable[3] = {"Off", "System Tempo", "BPM"};

constinit const SyncSwitchParameterDescriptor::StorageConverter SyncSwitchParameterDescriptor::sStorageConverter;

BPMParameterDescriptor::BPMParameterDescriptor(const char* name, float minimum, float maximum, bool canModulate,
                                               bool smooth)
    : ScaledValueParameterDescriptor<100>(name, minimum, maximum, false, nullptr, canModulate, smooth)
{
}

SyncSwitchParameterDescriptor::SyncSwitchParameterDescriptor(const char* name, bool modulatable)
    : FixedStringListParameterDescriptor(name, SyncSwitchTable, 3, &sStorageConverter, modulatable, 0)
{
}

TimesParameterDescriptor::TimesParameterDescriptor(const char* name, float minimum, float maximum, bool canModulate,
                                                   bool smooth)
    : ScaledValueParameterDescriptor<1>(name, minimum, maximum, false, nullptr, canModulate, smooth)
{
}

// The scale of 100 turns a tempo of 120.5 into the integer 12050, and the range into 4000 to
// 30000.
BPMParameterDescriptor BPMInstance("BPM", 40.0f, 300.0f, true, false);
SyncSwitchParameterDescriptor BPMMidiSwitchInstance("BPM Midi Switch", false);
NoteLengthParameterDescriptor BaseNoteInstance("Note Length", true, 1);
TimesParameterDescriptor TimesInstance("Times", 1.0f, 32.0f, true, true);
} // namespace BPMParameterDescriptors
} // namespace Orvane
