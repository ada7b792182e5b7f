/*
 * Answers the model's queries with constants and its voice block creators with null, ignoring the
 * memory passed in. Only CreateProgramPatch builds an object, handing it this model and the
 * program.
 */
#include "SubRate/VoiceModels/Off/VoiceModelOff.h"
#include "Voice/ProgramPatchOff.h"

namespace Orvane
{
VoiceModelOff::VoiceModelOff() : VoiceModelBase(0) {}

int VoiceModelOff::GetVoiceModelType() const
{
    return 0;
}

const char* VoiceModelOff::GetVoiceModelName() const
{
    return "Off";
}

const char* VoiceModelOff::GetVoiceModelTag() const
{
    return "";
}

VoiceObjectSizes VoiceModelOff::GetVoiceObjectSizes() const
{
    // All sizes are zero, which leaves the registry's maxima unchanged and agrees with the null
    // blocks below.
    return {};
}

std::unique_ptr<ProgramPatchBase> VoiceModelOff::CreateProgramPatch(Program* program) const
{
    return std::make_unique<ProgramPatchOff>(this, program);
}

int32_t VoiceModelOff::GetPatchCost() const
{
    return 0;
}

void* VoiceModelOff::CreateVoiceSubRateParams(void*) const
{
    return nullptr;
}

void* VoiceModelOff::CreateVoiceAudioRateParams(void*) const
{
    return nullptr;
}

int32_t VoiceModelOff::GetVoiceVectorCost() const
{
    return 0;
}

void* VoiceModelOff::CreateVoiceDsp(void*) const
{
    return nullptr;
}
} // namespace Orvane
