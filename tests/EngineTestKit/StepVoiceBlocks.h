#pragma once
#include "Bank/PCM/DynamicMultiSampleSetVelocityZone.h"
#include "SubRate/Components/PcmOsc/PcmOsc.h"
#include "SubRate/Components/PitchMod/VoicePitchMod.h"
#include "SubRate/Components/SampleSequencer/SampleSeqVoiceAmpSubRateParams.h"

#include <array>
#include <cstdint>

namespace EngineTestKit
{
class TestProgramPatch;

/** A PCM oscillator whose every lane plays the velocity zone it holds (null: none). */
class TestPcmOsc : public Orvane::PcmOsc
{
public:
    using PcmOsc::PcmOsc;
    const Orvane::PcmOscVelocityZoneHolder* GetLaneVelocityZone(const Orvane::PcmOscSubRateParams*, int) const override
    {
        return holder.mVelocityZone != nullptr ? &holder : nullptr;
    }

    Orvane::PcmOscVelocityZoneHolder holder;
};

/** The real blocks behind the services that a voice model playing samples in sequence gives for one voice vector:
    a PCM oscillator playing a velocity zone, a pitch modulation, their blocks (the oscillator reads its pitch from
    the pitch block), the step-change flags and the amplifier block. Attach hands them to a test patch, which then
    answers its services with them and records each call. */
struct StepVoiceBlocks
{
    /** parent: the object the pitch modulation is appended to (its modulations find their context there). */
    explicit StepVoiceBlocks(Orvane::ServerObject* parent);
    StepVoiceBlocks(const StepVoiceBlocks&) = delete;
    StepVoiceBlocks& operator=(const StepVoiceBlocks&) = delete;

    void Attach(TestProgramPatch& patch);

    Orvane::DynamicMultiSampleSetVelocityZone velocityZone{"Zone"};
    TestPcmOsc pcmOsc{nullptr};
    Orvane::VoicePitchMod pitchMod;
    Orvane::PcmOscSubRateParams pcmOscSubRateParams;
    Orvane::PcmOscAudioRateParams pcmOscAudioRateParams;
    Orvane::VoicePitchModSubRateParams pitchModSubRateParams;
    alignas(16) std::array<int32_t, 4> stepChangeFlags{};
    Orvane::SampleSeqVoiceAmpSubRateParams amplifier;
};
} // namespace EngineTestKit
