#pragma once
#include "Parameter/Descriptors/CentsParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

#include "Bank/VoiceAssignmentSettings.pb.h"

namespace Orvane
{
/** The static descriptors of a program's voice-assignment settings (stored as VoiceAssignmentSettings). Built at
    start-up, then only read: any thread. */

/** "Voice Assign Mode": "Poly" or "Mono". */
class VoiceAssignModeDescriptor : public FixedStringListParameterDescriptor
{
public:
    using Settings = VelkProtocolMessage::VoiceAssignmentSettings;

    class StorageConverter : public TableMappingStorageConverter<Settings::Mode, Settings::Mode, 2, Settings::MODE_POLY>
    {
    public:
        constexpr StorageConverter() : TableMappingStorageConverter({Settings::MODE_POLY, Settings::MODE_MONO}) {}
    };

    VoiceAssignModeDescriptor();

    static const StorageConverter sStorageConverter;
    static VoiceAssignModeDescriptor sInstance;
};

/** "Mono Priority": "Low", "High", "Last" and, for patches that can play duophonically, "Duo". A stored number
    outside the schema's four reads back as "Last". */
class MonoPriorityDescriptor : public FixedStringListParameterDescriptor
{
public:
    using Settings = VelkProtocolMessage::VoiceAssignmentSettings;

    class StorageConverter
        : public TableMappingStorageConverter<VelkProtocolMessage::VoiceAssignmentSettings_MonoPriority,
                                              Settings::MonoPriority, 4, Settings::MONO_PRIORITY_LAST>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter({Settings::MONO_PRIORITY_LOW, Settings::MONO_PRIORITY_HIGH,
                                            Settings::MONO_PRIORITY_LAST, Settings::MONO_PRIORITY_DUO})
        {
        }
    };

    explicit MonoPriorityDescriptor(bool withDuo);

    static const StorageConverter sStorageConverter;
    static MonoPriorityDescriptor InstanceWithDuo;
    static MonoPriorityDescriptor InstanceWithoutDuo;
};

/** "Voice Assign Max Num Notes": 0 ("Dynamic", no limit) up to the engine's fixed-polyphony note limit, at most 64. */
class MaxNumNotesDescriptor : public IntParameterDescriptor
{
public:
    MaxNumNotesDescriptor();

    int GetMaxValue() const override; // min(SynthLimits::GetMaxNumNotesForFixedPoly(), 64)
    /** "Dynamic" for 0 and for a value that is not an integer; otherwise the integer text. */
    std::string ConvertValueToText(const ParameterValue& value) const override;
    /** 0 for exactly "Dynamic"; any other text reads as an integer. */
    ParameterValue ConvertTextToValue(const std::string& text) const override;

    static MaxNumNotesDescriptor sInstance;
};

/** "Num Unison Voices": 1 to 16, modulatable, not smoothed. */
class NumUnisonVoicesDescriptor : public BasicParameterDescriptor
{
public:
    NumUnisonVoicesDescriptor();

    static NumUnisonVoicesDescriptor sInstance;
};

/** "Unison Detune": 0 to 200 cents, modulatable and smoothed, stored as float cents. */
class UnisonDetuneDescriptor : public CentsParameterDescriptorTemplate<1>
{
public:
    UnisonDetuneDescriptor();

    static UnisonDetuneDescriptor sInstance;
};
} // namespace Orvane
