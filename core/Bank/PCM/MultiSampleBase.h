#pragma once
#include <Poco/UUID.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Orvane
{
class MultiSampleKeyZoneBase;
class SampleBankBase;

/** One multisample of a loaded bank: its name, author, id and key zones. Read-only; any thread. */
class MultiSampleBase
{
public:
    MultiSampleBase(SampleBankBase* bank, int index) : bank(bank), index(index) {}
    virtual ~MultiSampleBase() = default;

    virtual std::string GetMultiSampleName() const = 0;
    virtual std::string GetMultiSampleAuthor() const = 0;
    virtual int GetNumKeyZones() const = 0;
    // The zone view; the caller keeps index within 0 .. GetNumKeyZones() - 1.
    virtual MultiSampleKeyZoneBase* GetZone(int index) const = 0;
    virtual MultiSampleKeyZoneBase* GetMutableZone(int index) const { return GetZone(index); }
    virtual MultiSampleKeyZoneBase* GetZoneUnchecked(int index) const { return GetZone(index); }
    virtual bool IsMetadataCompletelyLoaded() const { return true; }
    // The 16 bytes of the multisample's id.
    virtual void GetUuid(uint8_t bytes[16]) const = 0;
    virtual int GetValidStartOffsets() const { return 0; }
    virtual const std::vector<std::string>& GetCategories() const = 0;
    // The key zone holding the note (searched from the zone its key suggests); null for a negative note, a note in
    // no zone, or no zones. Zones are ordered by key.
    MultiSampleKeyZoneBase* GetZoneForNote(int note) const;

    // The same id as a UUID, its text showing the bytes in order.
    Poco::UUID GetUuid() const;

    SampleBankBase* GetBank() const { return bank; }
    int GetIndex() const { return index; }

private:
    SampleBankBase* const bank;
    const int index;
};
} // namespace Orvane
