#pragma once
#include "SubRate/Components/PitchMod/PitchModBase.h"
#include "SubRate/Modulation/Modulation.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Orvane
{
/** Per voice vector: the lanes' pitch inputs and the modulated pitch with its slope, in semitones. */
struct alignas(16) VoicePitchModSubRateParams : public PitchModBaseSubRateParams
{
    std::array<float, 4> mVariationRandom{};     // random value of each lane's voice variation
    std::array<float, 4> mModulatedPitch{};      // output
    std::array<float, 4> mModulatedPitchSlope{}; // output: the second component of the pitch's modulation value
    std::array<float, 4> mKeyPitch{};            // pitch of the played key
    std::array<float, 4> mNotePitch{};           // the note as float semitones
    std::array<float, 4> mKeyPitchOffset{};      // added to mKeyPitch
    std::array<float, 4> mPendingPitchSlope{};   // slope for one tick; cleared for processed lanes
    std::array<float, 4> mRsgPitchOffset{};      // the step generator's pitch offset in semitones
};
// The PCM oscillator reads the pitch and its slope as eight consecutive floats from mModulatedPitch.
static_assert(offsetof(VoicePitchModSubRateParams, mModulatedPitchSlope) ==
              offsetof(VoicePitchModSubRateParams, mModulatedPitch) + 4 * sizeof(float));

/** The pitch of the voices of a patch: the key pitch moved by the master tune, the track's pitch, a random pitch
    per voice, the tune's built-in LFO and EG routings and the pitch bend, then by octave, transpose and tune.
    Reading and writing the stored Pitch message is the owner's.

    Threads: constructed and edited on control threads; ProcessSubRate, CalculateModulatedPitch and
    ApplyRSGPitchOffset on the sub-rate thread, without locks or allocation. */
class VoicePitchMod : public PitchModBase
{
public:
    /** Entries of a voice's random-pitch table (Q14, 16384 = 1.0). */
    static constexpr int kRandomPitchTableSize = 10;

    /** Appended to parent (when given) as "Pitch"; registers "Slope" (1.00) and the bend ranges "Pitch Bend Up" and
        "Pitch Bend Down" (0), and makes the tune's LFO and EG routings, which have no source until the owner gives
        them one. */
    VoicePitchMod(ServerObject* parent, float maxPitch);
    ~VoicePitchMod() override;

    /** Steps 1 to 4: the modulated pitch and slope of the active lanes (all bits set in activeMask), the pending
        slope of those lanes cleared, then the step pitch offset added. Returns the pitch vector. */
    FloatVectorBase ProcessSubRate(const ModulationSourceData* voiceVector, VoicePitchModSubRateParams* params,
                                   IntVectorBase activeMask) const;
    /** The pitch of value (pitch, slope) moved by everything above, clamped. */
    ModulationValue<FloatVectorBase> CalculateModulatedPitch(const ModulationSourceData* voiceVector,
                                                             const VoicePitchModSubRateParams* params,
                                                             ModulationValue<FloatVectorBase> value) const;
    /** Adds the step pitch offset (times the variation factor) to the modulated pitch of the masked lanes; returns
        the pitch vector. */
    FloatVectorBase ApplyRSGPitchOffset(const ModulationSourceData* voiceVector, VoicePitchModSubRateParams* params,
                                        IntVectorBase mask) const;

    IntParameter& GetSlope() { return mSlope; }
    IntParameter& GetPitchBendRangeUp() { return mPitchBendRangeUp; }
    IntParameter& GetPitchBendRangeDown() { return mPitchBendRangeDown; }
    Modulation& GetTuneLfoModulation() { return *mTuneLfoModulation; }
    Modulation& GetTuneEgModulation() { return *mTuneEgModulation; }

private:
    FloatVectorBase GetRandomPitch(const ModulationSourceData* voiceVector, FloatVectorBase variation) const;

    IntParameter mSlope;
    IntParameter mPitchBendRangeUp;   // semitones
    IntParameter mPitchBendRangeDown; // semitones; a downward bend moves the pitch by this, with its sign
    std::unique_ptr<Modulation> mTuneLfoModulation;
    std::unique_ptr<Modulation> mTuneEgModulation;
};
} // namespace Orvane
