#include "Voice/Voice.h"
#include "SubRate/Modulation/ModulationSourceData.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Util/PearsonHashGenerator.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/VoiceInitialState.h"

namespace Orvane
{
int Voice::GetNoteNumber() const
{
    if(mModulationSourceData == nullptr)
        return 0;
    return mModulationSourceData->GetNoteNumbers()[GetLane()] & 0xFF;
}

ProgramPatchBase* Voice::GetProgramPatch() const
{
    return mInitialState != nullptr ? mInitialState->mPatch : nullptr;
}

void Voice::SetPatchVoiceNumber(int32_t number)
{
    const PearsonHashGenerator::Table& table = PearsonHashGenerator::DefaultTable;
    const ProgramPatchBase* patch = GetProgramPatch();
    const uint8_t patchHash = patch != nullptr ? patch->GetPatchHash() : 0;
    mPatchVoiceNumber = number;
    mHashedVoiceNumber = table[uint8_t(number & 0xFF) ^ table[patchHash]];
}

void Voice::QuickRelease()
{
    if(ProgramPatchBase* patch = GetProgramPatch())
        patch->GetVoiceModel()->QuickReleaseVoice(this);
    mState = 5;
}
} // namespace Orvane
