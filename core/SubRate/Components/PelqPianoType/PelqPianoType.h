#pragma once
#include "Parameter/Descriptors/GainDecibelParameterDescriptor.h"
#include "Parameter/Descriptors/MidiKeyParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

#include "SubRate/Components/PelqPianoType/PelqPianoType.pb.h"

#include <mutex>
#include <vector>

namespace Orvane
{
/** "Pelq Keybed Size": "88 Keys", "92 Keys", "97 Keys", stored as PelqPianoType.KeybedSize; modulatable. A stored
    number outside the enum reads back as "88 Keys". Built at start-up, then only read: any thread. */
class ParameterDescriptorKeybedSize : public FixedStringListParameterDescriptor
{
public:
    using Schema = VelkProtocolMessage::PelqPianoType;

    class StorageConverter
        : public TableMappingStorageConverter<Schema::KeybedSize, Schema::KeybedSize, 3, Schema::KEYBED_SIZE_88>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter({Schema::KEYBED_SIZE_88, Schema::KEYBED_SIZE_92, Schema::KEYBED_SIZE_97})
        {
        }
    };

    ParameterDescriptorKeybedSize();

    static const char* const KeybedSizeNames[3];
    static const StorageConverter sStorageConverter;
    static ParameterDescriptorKeybedSize KeybedSizeDescriptorInstance;
};

/** "Pelq Output Select": "Stereo", "Left", "Right", "L + R", stored as PelqPianoType.OutputSelect; not modulatable.
    A stored number outside the enum reads back as "Stereo". Built at start-up, then only read: any thread. */
class ParameterDescriptorOutputSelect : public FixedStringListParameterDescriptor
{
public:
    using Schema = VelkProtocolMessage::PelqPianoType;

    class StorageConverter
        : public TableMappingStorageConverter<Schema::OutputSelect, Schema::OutputSelect, 4, Schema::STEREO>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter({Schema::STEREO, Schema::LEFT, Schema::RIGHT, Schema::L_PLUS_R})
        {
        }
    };

    ParameterDescriptorOutputSelect();

    static const char* const OutputSelectNames[4];
    static const StorageConverter sStorageConverter;
    static ParameterDescriptorOutputSelect OutputSelectDescriptorInstance;
};

/** The piano voice model's piano type. Here: the static descriptors of its parameters, and the process-wide
    registry of the piano types alive, which every piano type joins for its lifetime.

    Threads: piano types are built and destroyed on control threads; the registry is guarded by mInstancesMutex. */
class PelqPianoType
{
public:
    PelqPianoType();  // joins the registry
    ~PelqPianoType(); // leaves it

    PelqPianoType(const PelqPianoType&) = delete;
    PelqPianoType& operator=(const PelqPianoType&) = delete;

    /** The number of piano types alive. */
    static int GetNumInstances();

    static GainDecibelParameterDescriptor ParamDescdBTrim;     // "Trim", -48.0 .. +6.0 dB in tenths
    static MidiKeyParameterDescriptor ParamDescLastDamperNote; // "Last Damper Note", 83 .. 108

    static std::vector<PelqPianoType*> mInstances; // guarded by mInstancesMutex
    static std::mutex mInstancesMutex;
};
} // namespace Orvane
