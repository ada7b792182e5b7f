/*
 * Serves one multisample out of a flat table. The constructor builds a view per key zone and
 * copies the categories, so those getters only hand out stored results, while name, author and id
 * are looked up in the table on each call, with a fallback where the field is absent.
 */
#include "Bank/PCM/MultiSampleFlat.h"
#include "Bank/PCM/SampleBankFlat.h"

#include <cstring>

namespace Orvane
{
MultiSampleFlat::MultiSampleFlat(const VelkFlatSampleBank::MultiSample* multiSample, SampleBankFlat& bank, int index)
    : MultiSampleBase(&bank, index), table(multiSample)
{
    if(const auto* keyZones = table->key_zones())
        for(const VelkFlatSampleBank::KeyZone* zone : *keyZones)
        {
            // The bank's samples must already be built: GetSample checks against its current list,
            // and the zone keeps the answer, null included, for good.
            const auto* reference = zone->sample_reference();
            SampleBase* sample = reference != nullptr ? bank.GetSample(reference->sample_index()) : nullptr;
            zones.push_back(std::make_unique<MultiSampleKeyZoneFlat>(zone, sample));
        }
    if(const auto* stored = table->categories())
        for(const flatbuffers::String* category : *stored)
            categories.push_back(category != nullptr ? category->str() : std::string());
}

std::string MultiSampleFlat::GetMultiSampleName() const
{
    return table->name() != nullptr ? table->name()->str() : std::string();
}

std::string MultiSampleFlat::GetMultiSampleAuthor() const
{
    return table->author() != nullptr ? table->author()->str() : std::string("Velk");
}

void MultiSampleFlat::GetUuid(uint8_t bytes[16]) const
{
    // Only a whole id counts as stored; a shorter or longer list would be read past its end or cut.
    const auto* stored = table->uuid();
    if(stored != nullptr && stored->size() == 16)
    {
        std::memcpy(bytes, stored->data(), 16);
        return;
    }
    // The index in the last field keeps the fallback ids of one bank's multisamples apart.
    const SampleBankBase* bank = GetBank();
    const VelkUuid maker(bank->GetVendor(), 2, bank->GetBankId(), static_cast<uint32_t>(GetIndex()));
    std::memcpy(bytes, maker.GetBytes(), 16);
}
} // namespace Orvane
