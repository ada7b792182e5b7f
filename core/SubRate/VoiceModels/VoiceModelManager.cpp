/*
 * Holds the voice models in a vector whose positions are the indices used elsewhere. GetInstance
 * builds the registry on first use, and its constructor registers the Off model, which puts it at
 * entry 0. Further registrations append to the models and tags together and raise the maximum
 * sizes; the lookups only read.
 */
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/Off/VoiceModelOff.h"

#include <algorithm>
#include <stdexcept>

namespace Orvane
{
VoiceModelManager* VoiceModelManager::sInstance = nullptr;
bool VoiceModelManager::sAlreadyInside = false;

VoiceModelManager* VoiceModelManager::GetInstance()
{
    // The flag stops recursion: a GetInstance call made from within the constructor gets null
    // instead of starting a second registry.
    if(sInstance == nullptr && !sAlreadyInside)
    {
        sAlreadyInside = true;
        VoiceModelManager* created = new VoiceModelManager();
        sAlreadyInside = false;
        sInstance = created;
    }
    return sInstance;
}

VoiceModelManager::VoiceModelManager()
{
    RegisterNewVoiceModel(std::make_unique<VoiceModelOff>());
}

VoiceModelManager::~VoiceModelManager()
{
    // pop_back fixes the order of deletion, which the vector's own destructor does not promise.
    // sInstance is still set meanwhile, so a model's destructor can reach the registry.
    while(!mModels.empty())
        mModels.pop_back();
    if(sInstance == this)
        sInstance = nullptr;
}

void VoiceModelManager::RegisterNewVoiceModel(std::unique_ptr<VoiceModelBase>&& model)
{
    if(model != nullptr)
    {
        // Read before the push_back, so the count equals the slot the model will take: with 3
        // entries it gets index 3.
        model->mIndex = GetNumVoiceModels();
        mTags.emplace_back(model->GetVoiceModelTag());
        const VoiceObjectSizes voice = model->GetVoiceObjectSizes();
        // Each field has its own maximum, so the result may match no single model: sizes 100, 40,
        // 300 and 80, 64, 200 give 100, 64, 300.
        mMaxVoiceObjectSizes.subRateParams = std::max(mMaxVoiceObjectSizes.subRateParams, voice.subRateParams);
        mMaxVoiceObjectSizes.audioRateParams = std::max(mMaxVoiceObjectSizes.audioRateParams, voice.audioRateParams);
        mMaxVoiceObjectSizes.dsp = std::max(mMaxVoiceObjectSizes.dsp, voice.dsp);
        const PatchObjectSizes patch = model->GetPatchObjectSizes();
        mMaxPatchObjectSizes.audioRateParams = std::max(mMaxPatchObjectSizes.audioRateParams, patch.audioRateParams);
        mMaxPatchObjectSizes.dsp = std::max(mMaxPatchObjectSizes.dsp, patch.dsp);
    }
    else
    {
        // An empty tag keeps mTags in step with mModels, so one index serves both.
        mTags.emplace_back();
    }
    mModels.push_back(std::move(model));
}

int VoiceModelManager::GetVoiceModelIndex(const std::string& name) const
{
    // Entry 0 is skipped because 0 is also the answer for no match.
    for(size_t i = 1; i < mModels.size(); ++i)
        if(mModels[i] != nullptr && name == mModels[i]->GetVoiceModelName())
            return static_cast<int>(i);
    return 0;
}

VoiceModelBase* VoiceModelManager::GetVoiceModel(const Poco::UUID& uuid) const
{
    for(const auto& model : mModels)
        if(model != nullptr && Poco::UUID(model->GetUuid()) == uuid)
            return model.get();
    return mModels.empty() ? nullptr : mModels.front().get();
}

VoiceModelBase* VoiceModelManager::GetVoiceModelAt(int index) const
{
    if(index < 0 || static_cast<size_t>(index) >= mModels.size())
        throw std::out_of_range("voice model index beyond the registry");
    return mModels[size_t(index)].get();
}
} // namespace Orvane
