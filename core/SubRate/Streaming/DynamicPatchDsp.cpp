/*
 * Builds a slot's patch DSP through the voice model that the slot's record names, and unbinds it
 * again.
 */
#include "SubRate/Streaming/DynamicPatchDsp.h"
#include "SubRate/Streaming/PatchAudioRateParams.h"
#include "SubRate/VoiceModels/VoiceModelManager.h"

#include <stdexcept>

namespace Orvane
{
void DynamicPatchDsp::Activate(const PatchAudioRateParams& record)
{
    VoiceModelManager* registry = VoiceModelManager::GetInstance();
    if(registry == nullptr)
        throw std::out_of_range("voice model registry under construction");
    const int index = record.mVoiceModelIndex;
    const VoiceModelBase* model = registry->GetVoiceModelAt(index);
    // Without a model the DSP is null, yet the index is still taken over and the start flag
    // cleared.
    mDsp = model != nullptr ? model->CreatePatchDsp(mMemory) : nullptr;
    mVoiceModelIndex = index;
    mStartFlag = 0;
}

void DynamicPatchDsp::Deactivate()
{
    mVoiceModelIndex = 0;
    mDsp = nullptr;
}
} // namespace Orvane
