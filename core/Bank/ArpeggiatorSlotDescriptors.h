#pragma once
#include "Parameter/Descriptors/NoteLengthParameterDescriptor.h"
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/ScaledValueParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/PitchMod/PitchTuneParameterDescriptor.h"

#include "Bank/Arpeggiator.pb.h"

namespace Orvane
{
/** The static descriptors of the arpeggiator slot and of its arpeggiator, stored in the Arpeggiator messages.
    Built at start-up, then only read: any thread. */

/** "Arpeggiator Type": "Off" or "Standard", stored as the case of DynamicArpeggiator's oneof (0, 10). */
class ArpeggiatorTypeParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    class StorageConverter : public TableMappingStorageConverter<int, int, 2, 0>
    {
    public:
        constexpr StorageConverter()
            : TableMappingStorageConverter({0, (int) VelkProtocolMessage::DynamicArpeggiator::kArpeggiatorStandard})
        {
        }
    };

    ArpeggiatorTypeParameterDescriptor();

    static const StorageConverter sStorageConverter;
};

extern ArpeggiatorTypeParameterDescriptor sParamDescArpeggiatorType;

namespace ArpeggiatorSlotDescriptors
{
/** A string list stored through a table of schema numbers with default index 0. */
template <int Count>
class ArpeggiatorListParameterDescriptor : public FixedStringListParameterDescriptor
{
public:
    ArpeggiatorListParameterDescriptor(const char* name, const char* const* names,
                                       const TableMappingStorageConverter<int, int, Count, 0>* storage)
        : FixedStringListParameterDescriptor(name, names, Count, storage, false, 0)
    {
    }
};

extern ArpeggiatorListParameterDescriptor<4> ParamDescArpOctave;       // "Arp Octave": "1" ... "4"
extern TempoResolutionParameterDescriptor ParamDescArpResolution;      // "Arp Resolution", modulatable
extern ArpeggiatorListParameterDescriptor<4> ParamDescArpType;         // "Arp Type"
extern ArpeggiatorListParameterDescriptor<4> ParamDescArpOctaveMotion; // "Arp Octave Motion"
extern ArpeggiatorListParameterDescriptor<3> ParamDescArpStepsPerBeat; // "Arp Steps Per Beat"
extern ArpeggiatorListParameterDescriptor<2> ParamDescArpToneMode;     // "Arp Tone Mode"
extern ArpeggiatorListParameterDescriptor<2> ParamDescArpFixedMotion;  // "Arp Fixed Motion"
/** "Arp Mode": the five modes up to "Random"; a stored MODE_PATTERN is not offered and recalls as "Up". */
extern ArpeggiatorListParameterDescriptor<5> ParamDescArpMode;
extern ScaledValueParameterDescriptor<1> ParamDescLength;         // "Arp Length", 1 ... 64, modulatable
extern ScaledValueParameterDescriptor<1> ParamDescVelocity;       // "Arp Velocity", 0 ... 127, modulatable
extern ScaledValueParameterDescriptor<1> ParamDescVelocityNonMod; // "Arp Velocity Non Mod", 0 ... 127
extern ScaledValueParameterDescriptor<1> ParamDescFlam;           // "Arp Flam", -99 ... 99, "+" shown
extern ScaledValueParameterDescriptor<1> ParamDescStepMod;        // "Arp Step Mod", -64 ... 64, "+", modulatable
/** "Arp Step Pitch": -4800 ... 4800 cents shown as semitones; not modulatable. */
extern PitchTuneParameterDescriptorTemplate<1> ParamDescNonModulatableArpPitch;
} // namespace ArpeggiatorSlotDescriptors
} // namespace Orvane
