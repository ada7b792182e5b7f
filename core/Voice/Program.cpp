#include "Voice/Program.h"
#include "SubRate/VoiceModels/VoiceModelBase.h"
#include "Voice/ProgramPatchBase.h"
#include "Voice/Track.h"

namespace Orvane
{
Program::Program(Context* context, Track* track, ModulationContext* modulationContext)
    : mContext(context), mTrack(track), mModulationContext(modulationContext)
{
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
    mPatches.push_back(std::move(patch));
    return mPatches.back().get();
}

ProgramPatchBase* Program::GetPatch(int index) const
{
    if(index < 0 || index >= GetNumPatches())
        return nullptr;
    return mPatches[size_t(index)].get();
}
} // namespace Orvane
