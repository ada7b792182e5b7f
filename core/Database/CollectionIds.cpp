/*
 * Classifies the UUIDs of sample bank and collection files and derives one id from another,
 * working on the 16 bytes alone with no lookup. The tests go through ToMakerId first, so a UUID
 * that is not the maker's answers false to each of them. The derivations take an id already in
 * that form and rewrite only its collection type and index.
 */
#include "Database/CollectionIds.h"

#include "Util/UuidUtil.h"

#include <cstring>
#include <string>

namespace Orvane
{
namespace
{
constexpr uint32_t kCollectionIdsWholeCollection = 0xFFFFFFFFu;
constexpr uint8_t kCollectionIdsFlatBankType = 1;
constexpr uint8_t kCollectionIdsMultiSampleType = 2;
constexpr uint8_t kCollectionIdsPcmDataType = 4;
// The id with its collection type (when above 0) and index replaced, every other byte kept.
VelkUuid collectionIdWithTypeAndIndex(const VelkUuid& id, int collectionType, uint32_t index)
{
    std::string bytes(reinterpret_cast<const char*>(id.GetBytes()), 16);
    if(collectionType > 0)
        bytes[9] = static_cast<char>(collectionType);
    // The index lies lowest byte first in bytes 12 to 15: 0x00000102 is written as 02 01 00 00.
    for(int i = 0; i < 4; ++i)
        bytes[12 + i] = static_cast<char>(index >> (8 * i));
    VelkUuid result;
    UuidUtil::CopyFromBytes(bytes, result);
    return result;
}
} // namespace

bool CollectionIds::IsMakerId(const Poco::UUID& uuid)
{
    return UuidUtil::IsVelkUuid(uuid);
}

bool CollectionIds::ToMakerId(const Poco::UUID& uuid, VelkUuid& id)
{
    if(!IsMakerId(uuid))
        return false;
    std::string bytes;
    UuidUtil::CopyToBytes(uuid, bytes);
    return UuidUtil::CopyFromBytes(bytes, id);
}

bool CollectionIds::NamesCollectionFolderFile(const Poco::UUID& uuid)
{
    VelkUuid id;
    return ToMakerId(uuid, id) &&
           (id.GetIndex() == kCollectionIdsWholeCollection || id.GetCollectionType() == kCollectionIdsPcmDataType);
}

bool CollectionIds::NamesFlatBankFile(const Poco::UUID& uuid)
{
    VelkUuid id;
    return ToMakerId(uuid, id) && id.GetIndex() == kCollectionIdsWholeCollection &&
           id.GetCollectionType() == kCollectionIdsFlatBankType;
}

// Only type 1 is ruled out, so a type 4 id with the whole-collection index passes here and in
// NamesPcmDataFile too.
bool CollectionIds::NamesCollectionFile(const Poco::UUID& uuid)
{
    VelkUuid id;
    return ToMakerId(uuid, id) && id.GetIndex() == kCollectionIdsWholeCollection &&
           id.GetCollectionType() != kCollectionIdsFlatBankType;
}

bool CollectionIds::NamesPcmDataFile(const Poco::UUID& uuid)
{
    VelkUuid id;
    return ToMakerId(uuid, id) && id.GetCollectionType() == kCollectionIdsPcmDataType;
}

VelkUuid CollectionIds::CollectionFileOf(const VelkUuid& item)
{
    return collectionIdWithTypeAndIndex(item, 0, kCollectionIdsWholeCollection);
}

VelkUuid CollectionIds::FlatBankFileOf(const VelkUuid& multiSample)
{
    return collectionIdWithTypeAndIndex(multiSample, kCollectionIdsFlatBankType, kCollectionIdsWholeCollection);
}

VelkUuid CollectionIds::FirstMultiSampleOf(const VelkUuid& bank)
{
    return collectionIdWithTypeAndIndex(bank, kCollectionIdsMultiSampleType, 0);
}

// The collection type, byte 9, is among the bytes compared: a flat bank's file (type 1) and its
// own multisamples (type 2) differ here until FlatBankFileOf or FirstMultiSampleOf brings them to
// one type.
bool CollectionIds::SameCollection(const VelkUuid& a, const VelkUuid& b)
{
    return std::memcmp(a.GetBytes(), b.GetBytes(), 12) == 0;
}
} // namespace Orvane
