// The flat sample bank: the verifier, then every value a reader of a verified bank may load.
#include "FuzzSupport.h"
#include "Bank/PCM/FlatSampleBankVerifier.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
// Volatile makes each store observable, so the compiler must keep the loads that feed it. With a
// plain variable it could drop them as unused, and the bank's values would not really be read.
volatile uint64_t sink;

// Adds the bytes of one value to sink. Copying into a zeroed 64-bit word lets the same code take
// integers, bools, enums and floats: on a little-endian machine 1.0f adds 0x3F800000. A value
// wider than eight bytes gives its first eight. A pointer matches this template too and would add
// only its address, leaving the table behind it unread, so a table type needs an overload of its
// own, which is preferred to the template.
template <typename T>
void Use(T value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(value) < sizeof(bits) ? sizeof(value) : sizeof(bits));
    sink = sink + bits;
}

// An absent string comes as null and is passed over. For a present one the stored length decides
// how many characters are read.
void Use(const flatbuffers::String* text)
{
    if(text != nullptr)
        for(char c : text->string_view())
            Use(c);
}

// For vectors of scalars: the iterator loads each element by value. An absent vector comes as null
// and reads nothing.
template <typename T>
void UseAll(const flatbuffers::Vector<T>* values)
{
    if(values != nullptr)
        for(auto value : *values)
            Use(value);
}

// A null channel is skipped and the ones after it are still read.
void Use(const VelkFlatSampleBank::StereoFilterState* state)
{
    if(state == nullptr || state->channel_states() == nullptr)
        return;
    for(const auto* channel : *state->channel_states())
        if(channel != nullptr)
        {
            Use(channel->history_0());
            Use(channel->history_1());
        }
}

// Serves both a key zone's reference and a sample whose data is itself a reference.
void Use(const VelkFlatSampleBank::SampleReference* reference)
{
    if(reference != nullptr)
    {
        Use(reference->sample_index());
        Use(reference->channel_select());
    }
}

void UseCaches(const flatbuffers::Vector<flatbuffers::Offset<VelkFlatSampleBank::SampleStartCache>>* caches)
{
    if(caches != nullptr)
        for(const auto* cache : *caches)
            if(cache != nullptr)
            {
                Use(cache->preload_offset_bytes());
                Use(cache->start_byte());
                Use(cache->end_byte());
            }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Readers lay the bank over memory aligned as malloc aligns it.
    std::vector<uint32_t> aligned((size + 3) / 4);
    // The word count rounds up: 5 bytes take (5 + 3) / 4 = 2 words, and the 3 bytes left over stay
    // zero. An empty input gives a vector whose data() may be null, which memcpy must not be given
    // even for a length of 0.
    if(size > 0)
        std::memcpy(aligned.data(), data, size);
    // Gets the input's own size, not the rounded one, so the padding does not count as part of the
    // bank. The bank is read in place, so aligned has to live until the last read below.
    const VelkFlatSampleBank::Bank* bank = Orvane::FlatSampleBankVerifier::GetVerifiedBank(aligned.data(), size);
    if(bank == nullptr)
        return 0;

    Use(bank->reserved_int());
    Use(bank->bank_id());
    Use(bank->vendor_name());
    Use(bank->name());
    Use(bank->reserved_text());
    if(bank->multi_samples() != nullptr)
        for(const auto* multiSample : *bank->multi_samples())
        {
            if(multiSample == nullptr)
                continue;
            Use(multiSample->name());
            Use(multiSample->author());
            Use(multiSample->num_valid_start_offsets());
            UseAll(multiSample->uuid());
            if(multiSample->categories() != nullptr)
                for(const auto* category : *multiSample->categories())
                    Use(category);
            if(multiSample->key_zones() == nullptr)
                continue;
            for(const auto* zone : *multiSample->key_zones())
            {
                if(zone == nullptr)
                    continue;
                Use(zone->sample_reference());
                Use(zone->bottom_key());
                Use(zone->top_key());
                Use(zone->original_key());
                Use(zone->fixed_pitch());
                Use(zone->tune_cents());
                UseAll(zone->level_offsets_signed_percent());
                if(const auto* relative = zone->relative_parameters())
                {
                    Use(relative->pan());
                    Use(relative->filter_cutoff());
                    Use(relative->resonance());
                    Use(relative->attack());
                    Use(relative->decay());
                    Use(relative->drive());
                    Use(relative->low_boost());
                }
            }
        }
    if(bank->samples() != nullptr)
        for(const auto* sample : *bank->samples())
        {
            if(sample == nullptr)
                continue;
            Use(sample->normal_start_offset_sample_frames());
            Use(sample->loop_start_offset_sample_frames());
            Use(sample->end_offset_sample_frames());
            Use(sample->start_offset_7_sample_frames());
            Use(sample->start_offset_8_sample_frames());
            UseAll(sample->additional_start_offset_sample_frames());
            Use(sample->reverse_one_shot_start_offset_sample_frames());
            Use(sample->reverse_one_shot_end_offset_sample_frames());
            Use(sample->loop_tune_cents());
            Use(sample->always_reverse());
            Use(sample->one_shot());
            Use(sample->boost_12db());
            Use(sample->play_from_ram());
            if(const auto* state = sample->mu_law_decompressor_state())
            {
                Use(state->normal_start_state());
                Use(state->start_8_state());
                Use(state->start_7_state());
                if(state->additional_start_states() != nullptr)
                    for(const auto* each : *state->additional_start_states())
                        Use(each);
            }
            // The data field is a union: each data_as accessor returns null unless the stored type
            // is its own, so at most one of these two reads finds anything.
            Use(sample->data_as_SampleReference());
            if(const auto* source = sample->data_as_SampleDataSource())
            {
                Use(source->pcm_file_index());
                Use(source->file_offset_bytes());
                Use(source->num_sample_frames());
                Use(source->sample_rate_hz());
                Use(source->sample_size_bytes());
                Use(source->num_channels());
                Use(source->compression());
                Use(source->reserved_byte());
                Use(source->base_pitch());
                if(source->compression_coefficients() != nullptr)
                    for(const auto* coefficients : *source->compression_coefficients())
                        if(coefficients != nullptr)
                        {
                            UseAll(coefficients->coefficients());
                            Use(coefficients->normalization_factor());
                        }
                UseCaches(source->start_caches());
                UseCaches(source->second_start_caches());
            }
        }
    return 0;
}
