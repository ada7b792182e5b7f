#include "Voice/VoiceCluster.h"
#include "Voice/Voice.h"

#include <x86intrin.h>

namespace Orvane
{
// The time-stamp counter plus the address of the static itself, so that runs and processes differ.
int32_t VoiceCluster::sRandomGenerator =
    int32_t(uint32_t(__rdtsc()) + uint32_t(reinterpret_cast<uintptr_t>(&VoiceCluster::sRandomGenerator) >> 4));

void VoiceCluster::AddVoice(Voice* voice)
{
    if(voice->mClusterLink.list != nullptr)
        voice->mClusterLink.list->Remove(&voice->mClusterLink);
    mVoices.PushTail(&voice->mClusterLink);
    voice->mCluster = this;
}

void VoiceCluster::RemoveVoice(Voice* voice)
{
    mVoices.Remove(&voice->mClusterLink);
    if(voice->mCluster == this)
        voice->mCluster = nullptr;
}
} // namespace Orvane
