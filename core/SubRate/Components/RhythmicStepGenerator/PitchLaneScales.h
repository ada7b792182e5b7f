#pragma once
#include "Parameter/FixedStringListParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"

#include <cstdint>

namespace Orvane
{
/** The scales a pitch lane quantises to: for each of the 26 scale types, per chromatic degree above the base key,
    the semitones that move the degree onto the scale. Constant; any thread. */
namespace PitchLaneScales
{
enum ChromaticScaleTypes : int
{
    Major,
    Minor,
    HarmonicMajor,
    HarmonicMinor,
    MelodicMinor,
    Dorian,
    Phrygian,
    Lydian,
    Mixolydian,
    Locrian,
    PentatonicMajor,
    PentatonicMinor,
    Diminished,
    HalfDiminished,
    Augmented,
    WholeTone,
    Tritone,
    Blues,
    BebopDominant,
    Flamenco,
    Romani,
    Hungarian,
    Persian,
    Harmonics,
    Acoustic,
    Enigmatic,
    kNumScaleTypes,
};

extern const int8_t sChromaticScaleOffsets[kNumScaleTypes][12];

/** The offset of the degree (0 to 11) in the scale type; 0 outside either range. */
int GetChromaticScaleOffset(int scaleType, int degree);
/** The pitch p (Q16 semitones) moved onto the scale: p rounded to whole semitones gives, with the played note,
    the degree above baseKey whose offset is added. */
float QuantiseToScale(float p, int baseKey, int scaleType, int noteNumber);
} // namespace PitchLaneScales

/** The display names of the scale types, "Major" to "Enigmatic", in value order. */
extern const char* const ScaleTypeNames[PitchLaneScales::kNumScaleTypes];

/** "Scale Type": a fixed list of the 26 scale names, stored as the schema's ScaleType numbers; a stored number that
    names no scale reads as "Major". Not modulatable. Immutable; any thread. */
class ParameterDescriptorScaleTypes : public FixedStringListParameterDescriptor
{
public:
    using StorageConverter = TableMappingStorageConverter<int, int, PitchLaneScales::kNumScaleTypes, 0>;

    ParameterDescriptorScaleTypes();

    static const StorageConverter sStorageConverter;
};

/** The pitch lane's "Scale Type". */
extern const ParameterDescriptorScaleTypes sParamDescPitchLaneScaleTypes;
} // namespace Orvane
