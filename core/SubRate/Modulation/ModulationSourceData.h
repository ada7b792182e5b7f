#pragma once
#include "Util/FloatVectorBase.h"

#include <array>
#include <cstdint>

namespace Orvane
{
class Engine;
class SoundingVoiceVector;
class SoundingInstrumentTrackData;
class Voice;
class VoiceVariationSettings;
struct VoiceModifiers;

/** What the MIDI channel of a voice vector's program has received. Values are on the 0 ... 127 scale. */
struct ModulationChannelValues
{
    std::array<uint8_t, 128> controllerValues{};
    std::array<bool, 128> controllerReceived{};
    std::array<double, 3> highResolutionValues{}; // controllers 1, 16 and 17, smoothed, 0 ... 127
    float pitchBend = 0.0f;                       // -1 ... 1
    float channelAftertouch = 0.0f;
    bool gate = false;
    bool gatePlusDamper = false;
    bool noteOnTrigger = false;
    bool noteOnTriggerPlusDamper = false;
    // Their difference is the number of held notes.
    uint32_t noteOnCount = 0;
    uint32_t noteOffCount = 0;
    std::array<float, 4> builtInControls{}; // -1 ... 1; the data selects the one that applies
};

/** One of the engine's two tempo clocks: its position and its advance per sub-rate tick in MIDI clocks (24 to a
    quarter note) as unsigned 32.32 fixed point, and the advance as a double. */
struct TempoClock
{
    uint64_t position = 0;
    uint64_t advance = 0;
    double advanceClocks = 0.0;
};

/** The per-voice-vector state of the voice engine that some sources read. */
struct ModulationState
{
    IntVectorBase polyLegatoMask;    // all bits set in the lanes of a legato voice
    FloatVectorBase randomValues[4]; // random 1 and 2 unipolar, 3 and 4 bipolar
};

/** The macro adjustments of a program's voices: four tables of adjustments (-1 ... 1), each indexed by a voice's
    macro index. */
struct ModulationMacroAdjustments
{
    std::array<float, 256> attackTime{};
    std::array<float, 256> decayTime{};
    std::array<float, 256> sustainLevel{};
    std::array<float, 256> releaseTime{};
};

/** The modulation state of one voice vector (four voices) as the modulation sources read it; the voice engine's
    voice vectors implement it. Threads: read on the sub-rate thread while the voice vector is processed. */
class ModulationSourceData
{
public:
    virtual ~ModulationSourceData() = default;

    virtual const ModulationChannelValues& GetChannelValues() const = 0;
    virtual IntVectorBase GetNoteNumbers() const = 0;
    /** Per lane the note a key track follows, as a float that moves with pitch changes such as portamento; here the
        note numbers. */
    virtual FloatVectorBase GetKeyTrackNotes() const { return FloatVectorBase::FromInt(GetNoteNumbers()); }
    virtual IntVectorBase GetVelocities() const = 0;
    virtual IntVectorBase GetReleaseVelocities() const = 0;
    virtual FloatVectorBase GetPolyAftertouch() const = 0;         // 0 ... 127
    virtual const ModulationState* GetModulationState() const = 0; // may be null
    virtual int GetNumProgramVoices() const = 0;

    // The sounding performance: whether there is one, its held notes, its sounding voices and its current tempo.
    virtual bool HasPerformance() const = 0;
    virtual int GetPerformanceHeldNoteCount() const = 0;
    virtual int GetPerformanceNumSoundingVoices() const = 0;
    virtual float GetPerformanceTempo() const = 0;

    /** The engine whose preferences the sources follow; may be null. */
    virtual const Engine* GetEngine() const = 0;

    /** The sounding voice vector the data belongs to; null for channel-level data. */
    virtual const SoundingVoiceVector* GetSoundingVoiceVector() const { return nullptr; }

    /** The voice of a lane (0 ... 3) of the sounding voice vector; null for an empty lane and for channel-level
        data. */
    virtual const Voice* GetSoundingVoice(int /*lane*/) const { return nullptr; }

    /** The macro adjustment tables, or null when the data offers none. */
    virtual const ModulationMacroAdjustments* GetMacroAdjustments() const { return nullptr; }
    /** The macro index of a lane's voice: the row of the adjustment tables it reads. */
    virtual uint8_t GetMacroIndex(int /*lane*/) const { return 0; }

    /** The sounding track data of the vector's program (track pitch, voice modifiers), or null. */
    virtual const SoundingInstrumentTrackData* GetSoundingInstrumentTrackData() const { return nullptr; }
    /** What the voices vary by (the random pitch), or null. */
    virtual const VoiceModifiers* GetVoiceModifiers() const { return nullptr; }

    /** The patch's voice-variation settings, or null. */
    virtual const VoiceVariationSettings* GetVoiceVariationSettings() const { return nullptr; }
    /** The tempo clock (0 or 1) the vector follows. */
    virtual int8_t GetTempoClockIndex() const { return 0; }
    /** A tempo clock by index; null when the data reaches no engine clocks. */
    virtual const TempoClock* GetTempoClock(int /*index*/) const { return nullptr; }
    /** Which of the channel's built-in control values applies (0 ... 3). */
    virtual int GetBuiltInControlIndex() const { return 0; }
    /** The voice a lane's modulators start from at a trigger; null when there is none. */
    virtual const Voice* GetReferenceVoice(int /*lane*/) const { return nullptr; }

    /** The engine's running count of sub-rate ticks. */
    virtual uint32_t GetSubRateTickCount() const { return 0; }

    /** Whether common modulator slots answer with their held outputs instead of their running ones; no here. */
    virtual bool UsesHeldModulatorOutputs() const { return false; }
};
} // namespace Orvane
