/*
 * Links the blocks of one voice vector at construction and lends them by address to a patch, which
 * copies nothing, so this object has to outlive the patch's use of them.
 */
#include "StepVoiceBlocks.h"
#include "TestProgramPatch.h"

namespace EngineTestKit
{
StepVoiceBlocks::StepVoiceBlocks(Orvane::ServerObject* parent) : pitchMod(parent, 127.0f)
{
    pcmOsc.holder.mVelocityZone = &velocityZone;
    // The oscillator gets the array's address, so pitches written later reach it too.
    pcmOscSubRateParams.mPitch = pitchModSubRateParams.mModulatedPitch.data();
    pcmOscSubRateParams.mVelocity = {127, 127, 127, 127};
}

void StepVoiceBlocks::Attach(TestProgramPatch& patch)
{
    patch.blocks.pcmOsc = &pcmOsc;
    patch.blocks.pcmOscSubRateParams = &pcmOscSubRateParams;
    patch.blocks.pcmOscAudioRateParams = &pcmOscAudioRateParams;
    patch.blocks.voicePitchMod = &pitchMod;
    patch.blocks.voicePitchModSubRateParams = &pitchModSubRateParams;
    patch.blocks.sampleSeqReInitializeVoiceFlags = stepChangeFlags.data();
    patch.blocks.sampleSeqVoiceAmpSubRateParams = &amplifier;
}
} // namespace EngineTestKit
