/*
 * Reads a sample's PCM description straight from its FlatBuffers table, field by field on each
 * call. With a null table each getter answers a default, such as one channel of one byte and zero
 * frames. InitializeSampleStartCache hands the table's cache ranges to AddStartCache of the base
 * class and has to run once, as a second call would add them again.
 */
#include "Bank/PCM/SampleDataSourceFlat.h"
#include "Bank/PCM/FlatBankFields.h"

namespace Orvane
{
SampleDataSourceFlat::SampleDataSourceFlat(SampleBankBase* owner, const VelkFlatSampleBank::SampleDataSource* source)
    : SampleDataSourceBase(owner), table(source)
{
}

int SampleDataSourceFlat::GetPcmFileIndex() const
{
    return table != nullptr ? table->pcm_file_index() : 0;
}

uint32_t SampleDataSourceFlat::GetFileOffsetBytes() const
{
    return table != nullptr ? table->file_offset_bytes() : 0;
}

uint32_t SampleDataSourceFlat::GetNumSampleFrames() const
{
    return table != nullptr ? table->num_sample_frames() : 0;
}

int SampleDataSourceFlat::GetNumChannels() const
{
    return table != nullptr ? table->num_channels() : 1;
}

int SampleDataSourceFlat::GetSampleSizeBytes() const
{
    return table != nullptr ? table->sample_size_bytes() : 1;
}

// A pitch of 60.5 gives 60.5 * 65536 = 3964928.
int32_t SampleDataSourceFlat::GetBasePitch() const
{
    // Signed 16.16, clamped to the 32-bit range and truncated toward zero.
    return table != nullptr ? FlatBankFields::SaturateToInt(double(table->base_pitch()) * 65536.0) : 0;
}

uint32_t SampleDataSourceFlat::GetSampleRateHz() const
{
    return table != nullptr ? table->sample_rate_hz() : 0;
}

SampleDataSourceBase::CompressionType SampleDataSourceFlat::GetCompressionType() const
{
    // Any compression value other than mu-law reads as Uncompressed.
    return table != nullptr && table->compression() == VelkFlatSampleBank::Compression_MuLaw ? MuLaw : Uncompressed;
}

void SampleDataSourceFlat::GetMuLawCoefficients(int channel, int16_t& a, int16_t& b) const
{
    // Zeroed first, so that a channel out of range or a list without exactly two values leaves
    // zeros rather than the caller's old values.
    a = b = 0;
    const auto* list = table != nullptr ? table->compression_coefficients() : nullptr;
    if(list == nullptr || channel < 0 || static_cast<flatbuffers::uoffset_t>(channel) >= list->size())
        return;
    const auto* values = list->Get(flatbuffers::uoffset_t(channel))->coefficients();
    if(values == nullptr || values->size() != 2)
        return;
    // Only the low 16 bits are kept and read as signed: 0xFFFF becomes -1.
    a = static_cast<int16_t>(values->Get(0) & 0xFFFF);
    b = static_cast<int16_t>(values->Get(1) & 0xFFFF);
}

float SampleDataSourceFlat::GetNormalizationFactor(int channel) const
{
    const auto* list = table != nullptr ? table->compression_coefficients() : nullptr;
    if(list == nullptr || channel < 0 || static_cast<flatbuffers::uoffset_t>(channel) >= list->size())
        return 1.0f;
    return list->Get(flatbuffers::uoffset_t(channel))->normalization_factor();
}

void SampleDataSourceFlat::InitializeSampleStartCache(const char* preloadBlock, int64_t blockSize)
{
    const auto* caches = table != nullptr ? table->start_caches() : nullptr;
    if(caches == nullptr)
        return;
    // A null preloadBlock makes the caches on demand. AddStartCache skips a range it cannot use,
    // so there may be fewer caches than entries.
    for(const VelkFlatSampleBank::SampleStartCache* cache : *caches)
        AddStartCache(cache->start_byte(), cache->end_byte(), preloadBlock, blockSize, cache->preload_offset_bytes());
}
} // namespace Orvane
