#pragma once
#include "Bank/PCM/FlatSampleBank_generated.h"
#include "Bank/PCM/SampleBase.h"
#include "Bank/PCM/SampleDataSourceFlat.h"

namespace Orvane
{
/** The sample view over a flat bank's Sample table. A sample that shares the data of another plays that sample's
    data source; one without usable data answers a data source of defaults that names no file. Read-only; any
    thread. */
class SampleFlat : public SampleBase
{
public:
    // shared: the sample whose data this one plays (null when it owns its data or has none).
    SampleFlat(SampleBankBase* bank, const VelkFlatSampleBank::Sample* table, SampleFlat* shared);

    bool ReferencesOtherSampleData() const override { return shared != nullptr; }
    SampleDataSourceBase* GetMutableSampleDataSource() override;
    int GetLoopTuneTenthsOfCents() const override;
    bool GetOneShot() const override { return table->one_shot(); }
    bool GetAlwaysReverse() const override { return table->always_reverse(); }
    bool GetBoost12dB() const override { return table->boost_12db(); }
    bool GetPlayFromRAM() const override { return table->play_from_ram(); }
    int64_t GetStartOffsetSampleFrames(int startKind) const override;
    int64_t GetEndOffsetSampleFrames() const override;
    int64_t GetLoopStartOffsetSampleFrames() const override { return table->loop_start_offset_sample_frames(); }
    int64_t GetReverseOneShotStartOffsetSampleFrames() const override;
    int64_t GetReverseOneShotEndOffsetSampleFrames() const override;
    void GetStartOffsetMuLawDecompressorState(int startKind, int channel, int16_t& history0,
                                              int16_t& history1) const override;

    // The decoder state table of a start kind and channel, or null.
    const VelkFlatSampleBank::FilterState* GetFilterStateForStart(int startKind, int channel) const;

    // True when the sample owns its data (its table holds a data source).
    bool OwnsData() const { return ownSource.HasData(); }
    SampleDataSourceFlat& GetOwnDataSource() { return ownSource; }

private:
    const VelkFlatSampleBank::Sample* const table;
    SampleFlat* const shared;
    SampleDataSourceFlat ownSource;
};
} // namespace Orvane
