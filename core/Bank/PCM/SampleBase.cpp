/*
 * Turns the way a voice starts into calls on the sample's data source. Suggest, use and release
 * share ForEachStart, which picks the start frames and runs the given operation on each. Release
 * looks its caches up afresh, so it must get the same kinds and reverse flag as the matching use.
 */
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceBase.h"
#include "DynamicMemory/BackgroundLoader.h"

namespace Orvane
{
template <typename Operation>
bool SampleBase::ForEachStart(int a, int b, bool reverseOneShot, Operation operation)
{
    SampleDataSourceBase* source = GetMutableSampleDataSource();
    if(source == nullptr)
        return false;
    if(reverseOneShot)
        return operation(*source, GetReverseOneShotStartOffsetSampleFrames(), true);
    if(GetAlwaysReverse())
        return operation(*source, GetEndOffsetSampleFrames(), true);
    bool covered = operation(*source, GetStartOffsetSampleFrames(a), false);
    // The call stands left of &&, so the start of b is still handled when a has no cache; with a
    // equal to b the operation runs once, not twice.
    if(b != a)
        covered = operation(*source, GetStartOffsetSampleFrames(b), false) && covered;
    return covered;
}

void SampleBase::SuggestPcmForStart(int a, int b, bool reverseOneShot)
{
    ForEachStart(a, b, reverseOneShot,
                 [](SampleDataSourceBase& source, int64_t frame, bool reverse)
                 {
                     source.SuggestPcmForStartOffset(frame, reverse);
                     // The result is ignored here; true only satisfies the shared signature.
                     return true;
                 });
}

bool SampleBase::UsePcmForStart(Context* context, int a, int b, bool reverseOneShot,
                                PoolObject::LoadStatusListener* listener)
{
    return ForEachStart(
        a, b, reverseOneShot,
        [&](SampleDataSourceBase& source, int64_t frame, bool reverse)
        { return source.UsePcmForStartOffset(context, frame, reverse, BackgroundLoader::HighPriority, listener); });
}

void SampleBase::ReleasePcmForStart(Context* context, int a, int b, bool reverseOneShot, bool force)
{
    ForEachStart(a, b, reverseOneShot,
                 [&](SampleDataSourceBase& source, int64_t frame, bool reverse)
                 {
                     source.ReleasePcmForStartOffset(context, frame, reverse, force);
                     return true;
                 });
}
} // namespace Orvane
