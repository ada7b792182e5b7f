#pragma once

namespace Orvane
{
class ProgramPatchBase;

/** What a voice starts with: the patch it sounds. Taken when the voice starts and returned when it is freed.
    Threads: the sub-rate thread. */
struct VoiceInitialState
{
    ProgramPatchBase* mPatch = nullptr;
};
} // namespace Orvane
