/*
 * Supplies the defaults for models without patch-level audio processing and passes voice
 * operations on to the patch that plays the voice. The voice operations keep no state in the
 * model, so one model serves all its patches.
 */
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Voice.h"
#include "Voice/VoiceAudioRateParams.h"

namespace Orvane
{
VoiceModelBase::VoiceModelBase(int type) : mUuid(VelkUuid::VoiceModel(type)), mType(type) {}

VoiceModelBase::~VoiceModelBase() = default;

bool VoiceModelBase::HasPatchAudioRateProcess() const
{
    return false;
}

int VoiceModelBase::GetNumMidiChannels() const
{
    return 1;
}

// Zero sizes go with the null results of CreatePatchAudioRateParams and CreatePatchDsp. A model
// that overrides a creator must report the matching size here, since the object is built in memory
// of that size.
PatchObjectSizes VoiceModelBase::GetPatchObjectSizes() const
{
    return {};
}

void VoiceModelBase::InitializeDataForContext(Context*) {}

PatchAudioRateParamsBase* VoiceModelBase::CreatePatchAudioRateParams(void*) const
{
    return nullptr;
}

PatchDspBase* VoiceModelBase::CreatePatchDsp(void*) const
{
    return nullptr;
}

int VoiceModelBase::RemapMultiSampleReferences(std::string*, const std::map<Poco::UUID, Poco::UUID>&,
                                               std::string*) const
{
    return 0;
}

void VoiceModelBase::GetMultiSampleSetsInPatchStorage(const std::string&,
                                                      std::vector<VelkProtocolMessage::MultiSampleSet>&) const
{
}

void VoiceModelBase::RetriggerVoice(Voice* voice, bool keepState) const
{
    voice->GetProgramPatch()->RetriggerVoice(voice, keepState);
}

void VoiceModelBase::QuickReleaseVoice(Voice* voice) const
{
    voice->GetProgramPatch()->DoQuickReleaseVoice(voice);
}

void VoiceModelBase::StealVoice(Voice* voice) const
{
    voice->GetProgramPatch()->DoStealVoice(voice);
}

void VoiceModelBase::FreeVoice(Voice* voice) const
{
    // Fetched once, so both calls reach the same patch whatever DoFreeVoice changes in the voice.
    ProgramPatchBase* patch = voice->GetProgramPatch();
    patch->DoFreeVoice(voice);
    patch->FreePatchVoiceNumber(voice);
    if(VoiceAudioRateParams* params = voice->GetAudioRateParams())
    {
        // Only this voice's lane is cleared, as the block is shared by the lanes of a vector: for
        // lane 2, mGate[2] becomes 0 and the others keep their gates.
        params->mGate[size_t(voice->GetLane())] = 0;
        params->TouchTimeStamp();
    }
}
} // namespace Orvane
