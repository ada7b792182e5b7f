#pragma once
#include "Bank/PCM/FlatSampleBank_generated.h"
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleKeyZoneFlat.h"

#include <memory>
#include <vector>

namespace Orvane
{
class SampleBankFlat;

/** The multisample view over a flat bank's MultiSample table, with one view per key zone. Read-only; any thread. */
class MultiSampleFlat : public MultiSampleBase
{
public:
    MultiSampleFlat(const VelkFlatSampleBank::MultiSample* table, SampleBankFlat& bank, int index);

    using MultiSampleBase::GetUuid;
    std::string GetMultiSampleName() const override;
    std::string GetMultiSampleAuthor() const override; // "Velk" when none is stored
    int GetNumKeyZones() const override { return static_cast<int>(zones.size()); }
    MultiSampleKeyZoneBase* GetZone(int index) const override { return zones[size_t(index)].get(); }
    // The stored 16 bytes, or the maker id {"Velk", vendor, 0, 0, 0, 0, type 2, bank id, index}.
    void GetUuid(uint8_t bytes[16]) const override;
    int GetValidStartOffsets() const override { return table->num_valid_start_offsets(); }
    const std::vector<std::string>& GetCategories() const override { return categories; }

private:
    const VelkFlatSampleBank::MultiSample* const table;
    std::vector<std::unique_ptr<MultiSampleKeyZoneFlat>> zones;
    std::vector<std::string> categories;
};
} // namespace Orvane
