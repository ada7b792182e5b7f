#pragma once
#include "Parameter/Descriptors/BPMParameter/BPMParameterDescriptors.pb.h"
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"

namespace Orvane
{
/** The descriptors of a tempo-synchronised rate: the tempo, the sync switch, the base note and its multiplier.
    Immutable after construction; any thread. */
namespace BPMParameterDescriptors
{
/** A tempo in hundredths of a beat per minute: two decimals, unit "bpm", stored as the float tempo. */
class BPMParameterDescriptor : public ScaledValueParameterDescriptor<100>
{
public:
    /** The range in beats per minute. */
    BPMParameterDescriptor(const char* name, float minimum, float maximum, bool canModulate, bool smooth);
    std::string GetUnitText() const override { return "bpm"; }
};

/** "Off", "System Tempo", "BPM". */
extern const char* const SyncSwitchTable[3];

/** Where the tempo comes from, stored as the schema's SyncSwitch number. */
class SyncSwitchParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    /** Index to stored number; an unknown stored number reads as "Off". */
    class StorageConverter
        : public TableMappingStorageConverter<VelkProtocolMessage::BPMParameter::SyncSwitch, int, 3, 0>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter({
                  VelkProtocolMessage::BPMParameter::SYNC_SWITCH_OFF,  // "Off"
                  VelkProtocolMessage::BPMParameter::SYNC_SWITCH_MIDI, // "System Tempo"
                  VelkProtocolMessage::BPMParameter::SYNC_SWITCH_BPM,  // "BPM"
              })
        {
        }
    };

    SyncSwitchParameterDescriptor(const char* name, bool modulatable);

    static const StorageConverter sStorageConverter;
};

/** A whole-number multiplier of the base note; coarse step 1. */
class TimesParameterDescriptor : public ScaledValueParameterDescriptor<1>
{
public:
    TimesParameterDescriptor(const char* name, float minimum, float maximum, bool canModulate, bool smooth);
};

extern BPMParameterDescriptor BPMInstance;                  // "BPM", 40.00 ... 300.00, modulatable
extern SyncSwitchParameterDescriptor BPMMidiSwitchInstance; // "BPM Midi Switch"
extern NoteLengthParameterDescriptor BaseNoteInstance;      // "Note Length", "Off" not selectable, modulatable
extern TimesParameterDescriptor TimesInstance;              // "Times", 1 ... 32, modulatable, smoothed
} // namespace BPMParameterDescriptors
} // namespace Orvane
