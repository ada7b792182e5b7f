#pragma once
#include "Bank/PCM/FlatSampleBank_generated.h"
#include "Bank/PCM/SampleDataSourceBase.h"

namespace Orvane
{
/** The data source view over a flat bank's SampleDataSource table; without a table (a sample without data) every
    field reads its default. Read-only after InitializeSampleStartCache; any thread. */
class SampleDataSourceFlat : public SampleDataSourceBase
{
public:
    SampleDataSourceFlat(SampleBankBase* bank, const VelkFlatSampleBank::SampleDataSource* table);

    int GetPcmFileIndex() const override;
    uint32_t GetFileOffsetBytes() const override;
    uint32_t GetNumSampleFrames() const override;
    int GetNumChannels() const override;
    int GetSampleSizeBytes() const override;
    int32_t GetBasePitch() const override;
    uint32_t GetSampleRateHz() const override;
    CompressionType GetCompressionType() const override;
    void GetMuLawCoefficients(int channel, int16_t& a, int16_t& b) const override;
    float GetNormalizationFactor(int channel) const override;
    bool HasData() const override { return table != nullptr; }

    // One cache per entry of the table's start caches: over the preloaded block (of blockSize bytes) when one is
    // given, else on demand. Called once, before other threads use the source.
    void InitializeSampleStartCache(const char* preloadBlock, int64_t blockSize);

    const VelkFlatSampleBank::SampleDataSource* GetTable() const { return table; }

private:
    const VelkFlatSampleBank::SampleDataSource* const table;
};
} // namespace Orvane
