/*
 * Packs a vendor, collection type, collection number and index into 16 bytes and reads them back.
 * The tag fills bytes 0-3, the vendor byte 4 and the type byte 9; the number at 10-11 and the
 * index at 12-15 are stored low byte first. Bytes 5-8 stay zero, which UuidUtil::IsVelkUuid relies
 * on for bytes 6 and 7.
 */
#include "Util/VelkUuid.h"

#include <cstring>
#include <iterator>

namespace Orvane
{
namespace
{
constexpr unsigned char kTag[4] = {'V', 'e', 'l', 'k'};
constexpr const char* kVendorNames[] = {"Velk", "ZUMO", "User"};
constexpr int kUnknownVendor = 255;
} // namespace

// Even the default id carries the tag, so it is not the null UUID.
VelkUuid::VelkUuid() : VelkUuid(0, 0, 0, 0) {}

VelkUuid::VelkUuid(uint8_t vendor, uint8_t collectionType, uint16_t collectionNumber, uint32_t index) : bytes{}
{
    std::memcpy(bytes, kTag, sizeof(kTag));
    bytes[4] = vendor;
    bytes[9] = collectionType;
    bytes[10] = (unsigned char) collectionNumber;
    bytes[11] = (unsigned char) (collectionNumber >> 8);
    for(int i = 0; i < 4; ++i)
        bytes[12 + i] = (unsigned char) (index >> (8 * i));
}

const char* VelkUuid::GetVendorName(int code)
{
    if(code < 0 || code >= (int) std::size(kVendorNames))
        return "Unknown";
    return kVendorNames[code];
}

int VelkUuid::GetVendorIdentifier(const char* name)
{
    // Checked first because strcmp must not receive null; the match below is case-sensitive.
    if(name == nullptr)
        return kUnknownVendor;
    for(int code = 0; code < (int) std::size(kVendorNames); ++code)
        if(std::strcmp(name, kVendorNames[code]) == 0)
            return code;
    return kUnknownVendor;
}

const char* VelkUuid::GetCollectionTypeName(int type)
{
    switch(type)
    {
    // These four types share a folder name, but byte 9 still keeps their ids and file names
    // distinct.
    case 1:
    case 2:
    case 3:
    case 4:
        return "Sample";
    case 5:
        return "Performance";
    case 6:
        return "Program";
    case 7:
        return "VoiceModel";
    case 8:
        return "Effect";
    default:
        return "Unknown";
    }
}

VelkUuid VelkUuid::VoiceModel(int index)
{
    return VelkUuid(0, 7, 0, (uint32_t) index);
}

VelkUuid VelkUuid::Effect(int index)
{
    return VelkUuid(0, 8, 0, (uint32_t) index);
}

uint16_t VelkUuid::GetCollectionNumber() const
{
    return uint16_t(bytes[10] | (bytes[11] << 8));
}

uint32_t VelkUuid::GetIndex() const
{
    // Each byte is widened before shifting, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return uint32_t(bytes[12]) | (uint32_t(bytes[13]) << 8) | (uint32_t(bytes[14]) << 16) | (uint32_t(bytes[15]) << 24);
}

VelkUuid::operator Poco::UUID() const
{
    Poco::UUID id;
    id.copyFrom(reinterpret_cast<const char*>(bytes));
    return id;
}
} // namespace Orvane
