/*
 * Moves a pitch onto a musical scale and describes the scale choice as a parameter.
 * QuantiseToScale finds the chromatic degree of the sounding key above the base key, reads that
 * degree's correction from a constant table and adds it to the pitch. The offset table, the
 * display names and the storage numbers are all indexed by the scale type value, so a change to
 * the order of one must be made in the others and in the enum.
 */
#include "SubRate/Components/RhythmicStepGenerator/PitchLaneScales.h"
#include "SubRate/Components/RhythmicStepGenerator/RhythmicStepGenerator.pb.h"

namespace Orvane
{
namespace PitchLaneScales
{
// One row per scale type in enum order, one column per degree above the base key; 0 leaves the
// degree where it is. In the Major row degree 3 has 1 and moves up to 4, and in the Pentatonic
// major row degree 11 has -2 and moves down to 9. A row left out at the end would still compile
// and read as zeros.
const int8_t sChromaticScaleOffsets[kNumScaleTypes][12] = {
    {0, -1, 0, 1, 0, 0, 1, 0, 1, 0, 1, 0},      // Major
    {0, -1, 0, 0, -1, 0, 1, 0, 0, -1, 0, -1},   // Minor
    {0, -1, 0, 1, 0, 0, 1, 0, 0, -1, 1, 0},     // Harmonic major
    {0, -1, 0, 0, -1, 0, 1, 0, 0, -1, 1, 0},    // Harmonic minor
    {0, -1, 0, 0, -1, 0, 1, 0, 1, 0, 1, 0},     // Melodic minor
    {0, -1, 0, 0, -1, 0, 1, 0, 1, 0, 0, -1},    // Dorian
    {0, 0, 1, 0, 1, 0, 1, 0, 0, -1, 0, -1},     // Phrygian
    {0, -1, 0, 1, 0, 1, 0, 0, 1, 0, 1, 0},      // Lydian
    {0, -1, 0, 1, 0, 0, 1, 0, 1, 0, 0, -1},     // Mixolydian
    {0, 0, 1, 0, 1, 0, 0, -1, 0, -1, 0, -1},    // Locrian
    {0, -1, 0, -1, 0, -1, 1, 0, -1, 0, -1, -2}, // Pentatonic major
    {0, -1, 1, 0, -1, 0, -1, 0, -1, 1, 0, -1},  // Pentatonic minor
    {0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0},   // Diminished
    {0, -1, 0, 0, 1, 0, 0, -1, 0, -1, 0, -1},   // Half diminished
    {0, -1, 1, 0, 0, -1, 1, 0, 0, -1, 1, 0},    // Augmented
    {0, -1, 0, 1, 0, 1, 0, 1, 0, 1, 0, -1},     // Whole tone
    {0, 0, -1, 1, 0, 1, 0, 0, -1, 1, 0, -1},    // Tritone
    {0, -1, 1, 0, -1, 0, 0, 0, -1, 1, 0, -1},   // Blues
    {0, -1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0},      // Bebop dominant
    {0, 0, -1, 1, 0, 0, 1, 0, 0, -1, 1, 0},     // Flamenco
    {0, -1, 0, 0, -1, 1, 0, 0, 0, -1, 0, -1},   // Romani
    {0, -1, 0, 0, -1, 1, 0, 0, 0, -1, 1, 0},    // Hungarian minor
    {0, 0, -1, 1, 0, 0, 0, -1, 0, -1, 1, 0},    // Persian
    {0, -1, 1, 0, 0, 0, 1, 0, -1, 0, -1, -2},   // Harmonics
    {0, -1, 0, 1, 0, 1, 0, 0, 1, 0, 0, -1},     // Acoustic
    {0, 0, -1, 1, 0, 1, 0, 1, 0, 1, 1, 0},      // Enigmatic
};

int GetChromaticScaleOffset(int scaleType, int degree)
{
    // An offset of 0 makes an unknown scale type leave the pitch unchanged instead of reading
    // outside the table.
    if(scaleType < 0 || scaleType >= kNumScaleTypes || degree < 0 || degree > 11)
        return 0;
    return sChromaticScaleOffsets[scaleType][degree];
}

float QuantiseToScale(float p, int baseKey, int scaleType, int noteNumber)
{
    const float semitones = (float) (int) p / 65536.0f;
    // The cast below truncates towards zero, so nearly half a semitone is added in the direction
    // of the sign to round to the nearest: 2.6 gives 3 and -2.6 gives -3.
    const float half = semitones > 0.0f ? 0.49999997f : (semitones < 0.0f ? -0.49999997f : 0.0f);
    const int rounded = (int) (semitones + half);
    // The played key, before any transposition, so a step of 0 on a note off the scale moves onto it too.
    int degree = (rounded - baseKey + noteNumber) % 12;
    // The C++ remainder takes the sign of the dividend: a sum of -21 leaves -9, which becomes
    // degree 3.
    if(degree < 0)
        degree += 12;
    // The offset is added to the unrounded p, so the tune in cents survives. With Major, base key
    // 0 and note 60, a p of 212992 (3.25 semitones) rounds to 3 and gives degree 3, whose offset
    // of 1 makes it 278528 (4.25 semitones).
    return p + (float) (GetChromaticScaleOffset(scaleType, degree) * 65536);
}
} // namespace PitchLaneScales

// The array size is fixed by the enum, so a name left out would compile and leave a null pointer
// at the end.
const char* const ScaleTypeNames[PitchLaneScales::kNumScaleTypes] = {
    "Major",     "Minor",      "Hrmnic Maj", "Hrmnic Min", "Melodic Min", "Dorian",     "Phrygian",
    "Lydian",    "Mixolydian", "Locrian",    "Penta Maj",  "Penta Min",   "Diminished", "Half Dim",
    "Augmented", "Whole Tone", "Tritone",    "Blues",      "Bebop Dom",   "Flamenco",   "Romani",
    "Hungarian", "Persian",    "Harmonics",  "Acoustic",   "Enigmatic",
};

// The position in this list is the scale type value, the entry its stored number; reordering it
// changes what saved patches mean. constinit guarantees that the table is ready before any dynamic
// initialiser runs, including one that builds a descriptor pointing to it.
constinit const ParameterDescriptorScaleTypes::StorageConverter ParameterDescriptorScaleTypes::sStorageConverter({
    VelkProtocolMessage::SCALE_TYPE_MAJOR,           VelkProtocolMessage::SCALE_TYPE_MINOR,
    VelkProtocolMessage::SCALE_TYPE_HARMONICMAJOR,   VelkProtocolMessage::SCALE_TYPE_HARMONIC_MINOR,
    VelkProtocolMessage::SCALE_TYPE_MELODIC_MINOR,   VelkProtocolMessage::SCALE_TYPE_DORIAN,
    VelkProtocolMessage::SCALE_TYPE_PHRYGIAN,        VelkProtocolMessage::SCALE_TYPE_LYDIAN,
    VelkProtocolMessage::SCALE_TYPE_MIXOLYDIAN,      VelkProtocolMessage::SCALE_TYPE_LOCRIAN,
    VelkProtocolMessage::SCALE_TYPE_MAJORPENTATONIC, VelkProtocolMessage::SCALE_TYPE_MINORPENTATONIC,
    VelkProtocolMessage::SCALE_TYPE_DIMINISHED,      VelkProtocolMessage::SCALE_TYPE_HALFDIMINISHED,
    VelkProtocolMessage::SCALE_TYPE_AUGMENTED,       VelkProtocolMessage::SCALE_TYPE_WHOLETONE,
    VelkProtocolMessage::SCALE_TYPE_TRITONE,         VelkProtocolMessage::SCALE_TYPE_BLUESSCALE,
    VelkProtocolMessage::SCALE_TYPE_BEBOPDOMINANT,   VelkProtocolMessage::SCALE_TYPE_FLAMENCO,
    VelkProtocolMessage::SCALE_TYPE_ROMANI,          VelkProtocolMessage::SCALE_TYPE_HUNGARIANMINOR,
    VelkProtocolMessage::SCALE_TYPE_PERSIAN,         VelkProtocolMessage::SCALE_TYPE_HARMONICS,
    VelkProtocolMessage::SCALE_TYPE_ACOUSTIC,        VelkProtocolMessage::SCALE_TYPE_ENIGMATIC,
});

ParameterDescriptorScaleTypes::ParameterDescriptorScaleTypes()
    : FixedStringListParameterDescriptor("Scale Type", ScaleTypeNames, PitchLaneScales::kNumScaleTypes,
                                         &sStorageConverter, false, 0)
{
}

// A const object at namespace scope is normally local to its file; the extern declaration in the
// header is what lets other files link to this one.
const ParameterDescriptorScaleTypes sParamDescPitchLaneScaleTypes;
} // namespace Orvane
