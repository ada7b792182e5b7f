/*
 * Owns the patches of a program and works out how many unison voices a note gets. Patches are made
 * by a voice model, which is handed this program, and are kept in creation order. The unison count
 * starts from a modulatable parameter and is then limited by what the running patches can do. The
 * track and the sounding track data may both be null, so each is tested before use.
 */
#include "Voice/Program.h"
#include "Parameter/Descriptors/MinusInfinityGainDecibelParameterDescriptor.h"
#include "Parameter/TextConverters/IntegerNumberParameterTextConverter.h"
#include "SubRate/Modulation/ChannelSourceData.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/SoundingInstrumentTrackData.h"
#include "Voice/Track.h"
#include "Voice/VoiceAssignmentDescriptors.h"

namespace Orvane
{
IntegerParameterDescriptor Program::ParamDescTranspose("Pitch Transpose", -60, 60,
                                                       &IntegerNumberParameterTextConverter<true>::Instance,
                                                       ParameterDescriptor::NumericInt, nullptr, false, false);
TenthCentsParameterDescriptor Program::ParamDescProgRandomPitch("Program Random Pitch", 0.0f, 50.0f, false, nullptr,
                                                                false, true);
MinusInfinityGainDecibelParameterDescriptor Program::ProgramVolumeParamDescriptor("Program Volume", 0.0f, false);

Program::Program(Context* context, Track* track, ModulationContext* modulationContext)
    : mContext(context), mTrack(track), mModulationContext(modulationContext)
{
    mNumUnisonVoices.InitializeValue("Num Unison Voices", &NumUnisonVoicesDescriptor::sInstance,
                                     ParameterValue::Int32(1), ServerObject::Enabled);
}

Program::~Program()
{
    // The last patch goes first, as it was made last.
    while(!mPatches.empty())
        mPatches.pop_back();
}

Performance* Program::GetPerformance() const
{
    return mTrack != nullptr ? mTrack->GetPerformance() : nullptr;
}

ProgramPatchBase* Program::AddPatch(const VoiceModelBase& model)
{
    std::unique_ptr<ProgramPatchBase> patch = model.CreateProgramPatch(this);
    if(patch == nullptr)
        return nullptr;
    // The vector holds pointers, so patch addresses handed out earlier stay valid when it grows.
    mPatches.push_back(std::move(patch));
    return mPatches.back().get();
}

ProgramPatchBase* Program::GetPatch(int index) const
{
    // With two patches, indices 0 and 1 are valid; -1 and 2 give null.
    if(index < 0 || index >= GetNumPatches())
        return nullptr;
    return mPatches[size_t(index)].get();
}

int32_t Program::GetNumUnisonVoices() const
{
    int32_t count;
    // Without sounding data there are no channel values to modulate with, so the parameter is read
    // with a null source.
    if(mSoundingTrackData != nullptr)
    {
        const ChannelSourceData data(mSoundingTrackData->mChannelValues);
        count = mNumUnisonVoices.GetValueWithModulationsInteger(&data)[0];
    }
    else
    {
        count = mNumUnisonVoices.GetValueWithModulationsInteger(nullptr)[0];
    }
    // One running patch without unison limits the whole program: a setting of 4 becomes 1 while
    // that patch runs. An inactive patch has no say.
    for(const auto& patch : mPatches)
        if(patch->IsActivatingOrActive() && !patch->CanDoUnison())
            count = 1;
    return count;
}

void Program::SetNumUnisonVoices(int32_t count)
{
    mNumUnisonVoices.SetValue(ParameterValue::Int32(count), Object::Internal);
}
} // namespace Orvane
