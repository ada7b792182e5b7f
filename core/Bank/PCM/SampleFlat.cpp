/*
 * Reads one sample's offsets and decoder start states straight from its table in the flat bank.
 * Offsets and states come from this sample's own table even when the PCM data is that of another
 * sample. A start kind selects the same way in both lookups: 0 the normal start, 1 to 6 the
 * additional list, 7 and 8 fields of their own, and an unknown kind yields 0 or null.
 */
#include "Bank/PCM/SampleFlat.h"
#include "Bank/PCM/FlatBankFields.h"

namespace Orvane
{
namespace fb = VelkFlatSampleBank;

// The table is read here already, so it must not be null. When its data union holds another type,
// the accessor yields null and ownSource stays without a table.
SampleFlat::SampleFlat(SampleBankBase* bank, const fb::Sample* sample, SampleFlat* sharedSample)
    : table(sample), shared(sharedSample), ownSource(bank, sample->data_as_SampleDataSource())
{
}

// Follows the sharing one step only, so shared must be the sample that holds the data itself, not
// one that refers further.
SampleDataSourceBase* SampleFlat::GetMutableSampleDataSource()
{
    return shared != nullptr ? &shared->ownSource : &ownSource;
}

// For example 12.37 cents gives 123, and -12.37 gives -123.
int SampleFlat::GetLoopTuneTenthsOfCents() const
{
    // Truncated toward zero, unlike the key zone's tune.
    return FlatBankFields::SaturateToInt(std::trunc(table->loop_tune_cents() * 10.0f));
}

int64_t SampleFlat::GetStartOffsetSampleFrames(int startKind) const
{
    switch(startKind)
    {
    case 0:
        return table->normal_start_offset_sample_frames();
    case 7:
        return table->start_offset_7_sample_frames();
    case 8:
        return table->start_offset_8_sample_frames();
    default:
        break;
    }
    if(startKind < 1 || startKind > 6)
        return 0;
    const auto* additional = table->additional_start_offset_sample_frames();
    // The list may be absent or shorter than six entries: kind 3 reads entry 2, and a kind past
    // the end starts at frame 0.
    if(additional == nullptr || static_cast<flatbuffers::uoffset_t>(startKind - 1) >= additional->size())
        return 0;
    return additional->Get(flatbuffers::uoffset_t(startKind - 1));
}

int64_t SampleFlat::GetEndOffsetSampleFrames() const
{
    if(!FlatBankFields::Has(table, fb::Sample::VT_END_OFFSET_SAMPLE_FRAMES))
        return -1;
    // The stored end is exclusive, the result inclusive: 1000 gives 999.
    return int64_t(table->end_offset_sample_frames()) - 1;
}

int64_t SampleFlat::GetReverseOneShotStartOffsetSampleFrames() const
{
    // A stored 0 means unset and falls back on the last frame; otherwise the value is exclusive,
    // so 1000 starts at 999.
    const uint32_t start = table->reverse_one_shot_start_offset_sample_frames();
    return start != 0 ? int64_t(start) - 1 : GetEndOffsetSampleFrames();
}

int64_t SampleFlat::GetReverseOneShotEndOffsetSampleFrames() const
{
    // Taken as stored, without the subtraction used for the start; 0 falls back on the normal
    // start.
    const uint32_t end = table->reverse_one_shot_end_offset_sample_frames();
    return end != 0 ? int64_t(end) : int64_t(table->normal_start_offset_sample_frames());
}

const fb::FilterState* SampleFlat::GetFilterStateForStart(int startKind, int channel) const
{
    const fb::MuLawDecompressorState* states = table->mu_law_decompressor_state();
    if(states == nullptr || channel < 0)
        return nullptr;
    const fb::StereoFilterState* state = nullptr;
    // Kinds 7 and 8 sit the other way round than in the sample table.
    if(startKind == 0)
        state = states->normal_start_state();
    else if(startKind == 7)
        state = states->start_7_state();
    else if(startKind == 8)
        state = states->start_8_state();
    else if(startKind >= 1 && startKind <= 6)
    {
        const auto* additional = states->additional_start_states();
        if(additional != nullptr && static_cast<flatbuffers::uoffset_t>(startKind - 1) < additional->size())
            state = additional->Get(flatbuffers::uoffset_t(startKind - 1));
    }
    // Get checks its index by an assertion at most, so the channel is compared with the list's
    // size first.
    if(state == nullptr || state->channel_states() == nullptr ||
       static_cast<flatbuffers::uoffset_t>(channel) >= state->channel_states()->size())
        return nullptr;
    return state->channel_states()->Get(flatbuffers::uoffset_t(channel));
}

void SampleFlat::GetStartOffsetMuLawDecompressorState(int startKind, int channel, int16_t& history0,
                                                      int16_t& history1) const
{
    // Both outputs are written on every path; without a stored state they stay 0.
    history0 = history1 = 0;
    if(const fb::FilterState* state = GetFilterStateForStart(startKind, channel))
    {
        // The upper 16 bits of each stored value.
        history0 = static_cast<int16_t>(static_cast<uint32_t>(state->history_0()) >> 16);
        // The shift is done unsigned and the narrowing brings the sign back: 0x12345678 gives
        // 0x1234, 0xFFFF0000 gives -1.
        history1 = static_cast<int16_t>(static_cast<uint32_t>(state->history_1()) >> 16);
    }
}
} // namespace Orvane
