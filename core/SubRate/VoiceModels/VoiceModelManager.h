#pragma once
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Util/DeletedAtShutdown.h"

#include <memory>
#include <string>
#include <vector>

namespace Orvane
{
/** The registry of voice models: numbers them in registration order (entry 0 is always the Off model), finds them
    by name and UUID, and keeps the largest block sizes any of them needs. A process-wide singleton created on first
    use; its destructor deletes the models, the last registered first.

    Threads: models are registered before the engine runs (the first GetInstance() too); afterwards any thread may
    read it. */
class VoiceModelManager : public DeletedAtShutdown
{
public:
    /** The instance, created when there is none; null to a call made while it is being created. */
    static VoiceModelManager* GetInstance();
    ~VoiceModelManager() override;

    /** Sets the model's index to the number of models, appends its tag, raises the largest block sizes to the
        model's and takes it over. A null model takes an empty entry. */
    void RegisterNewVoiceModel(std::unique_ptr<VoiceModelBase>&& model);

    /** The lowest index from 1 on whose model has that name; 0 when none has (the Off model is never found by
        name). */
    int GetVoiceModelIndex(const std::string& name) const;
    /** The first model with that UUID; the Off model when none has it. */
    VoiceModelBase* GetVoiceModel(const Poco::UUID& uuid) const;

    int GetNumVoiceModels() const { return static_cast<int>(mModels.size()); }
    /** The model at index; null for an empty entry. Raises std::out_of_range beyond the registry. */
    VoiceModelBase* GetVoiceModelAt(int index) const;
    const std::vector<std::string>& GetTags() const { return mTags; }
    const VoiceObjectSizes& GetMaxVoiceObjectSizes() const { return mMaxVoiceObjectSizes; }
    const PatchObjectSizes& GetMaxPatchObjectSizes() const { return mMaxPatchObjectSizes; }

private:
    VoiceModelManager(); // registers the Off model

    std::vector<std::unique_ptr<VoiceModelBase>> mModels;
    std::vector<std::string> mTags;
    VoiceObjectSizes mMaxVoiceObjectSizes;
    PatchObjectSizes mMaxPatchObjectSizes;

    static VoiceModelManager* sInstance;
    static bool sAlreadyInside;
};
} // namespace Orvane
