#pragma once

#include <Poco/UUID.h>

#include <cstdint>

namespace Orvane
{
class UuidUtil;

/** The maker's 16-byte id. Its fixed bytes name the vendor, the kind of collection, the collection number and
    an index, so that a file or folder can be derived from the id alone:
      bytes 0-3   the tag "Velk"
      byte 4      vendor (0 the maker, 1 "ZUMO", 2 "User")
      bytes 5-8   zero (bytes 6 and 7 must be zero for the id to count as the maker's)
      byte 9      collection type (1-4 sample, 5 performance, 6 program, 7 voice model, 8 effect)
      bytes 10-11 collection number, little-endian
      bytes 12-15 index, little-endian
    A plain value; any thread. */
class VelkUuid
{
public:
    /** The tag, and zero in every other byte. */
    VelkUuid();
    VelkUuid(uint8_t vendor, uint8_t collectionType, uint16_t collectionNumber, uint32_t index);

    static const char* GetVendorName(int code);         // "Unknown" for codes outside 0-2
    static int GetVendorIdentifier(const char* name);   // case-sensitive; 255 for an unknown name
    static const char* GetCollectionTypeName(int type); // "Unknown" for 0 and 9 and above

    static VelkUuid VoiceModel(int index);
    static VelkUuid Effect(int index);

    uint8_t GetVendor() const { return bytes[4]; }
    uint8_t GetCollectionType() const { return bytes[9]; }
    uint16_t GetCollectionNumber() const;
    uint32_t GetIndex() const;

    /** The 16 bytes in storage order. */
    const unsigned char* GetBytes() const { return bytes; }

    /** The same 16 bytes as a UUID, so that the UUID text shows the bytes in storage order. */
    operator Poco::UUID() const;

    bool operator==(const VelkUuid&) const = default;

private:
    friend class UuidUtil;

    unsigned char bytes[16];
};
} // namespace Orvane
