#pragma once
#include "Util/VelkUuid.h"

#include <Poco/UUID.h>

#include <cstdint>

namespace Orvane
{
/** The one home of the rules that tie a maker id to the files and rows of sample banks and collections:
    - an id of the maker whose index is 0xFFFFFFFF, or whose collection type is 4 (a bank's PCM data), names a
      file in the collection folder; a flat bank's file has collection type 1, any other such id names a
      collection file;
    - the items of a collection, and the multisamples of a flat bank by position, share bytes 0-11 of their
      collection's id and differ in the index (a bank's multisamples carry collection type 2).
    Stateless; any thread. */
namespace CollectionIds
{
/** True for an id of the maker (the tag "Velk", bytes 6 and 7 zero). */
bool IsMakerId(const Poco::UUID& uuid);
/** The id as the maker's 16 bytes; false, leaving it, for another UUID. */
bool ToMakerId(const Poco::UUID& uuid, VelkUuid& id);

/** True for an id that names a file in the collection folder (index 0xFFFFFFFF, or collection type 4). */
bool NamesCollectionFolderFile(const Poco::UUID& uuid);
/** True for the id of a flat bank's file: collection type 1, index 0xFFFFFFFF. */
bool NamesFlatBankFile(const Poco::UUID& uuid);
/** True for the id of a collection file: index 0xFFFFFFFF, collection type other than 1. */
bool NamesCollectionFile(const Poco::UUID& uuid);
/** True for the id of a bank's PCM data file (collection type 4), which lies in the collection folder too. */
bool NamesPcmDataFile(const Poco::UUID& uuid);

/** The id of the collection file an item id belongs to: the same bytes with index 0xFFFFFFFF. */
VelkUuid CollectionFileOf(const VelkUuid& item);
/** The id of the file of the flat bank whose multisample space (collection type 2) holds the id. */
VelkUuid FlatBankFileOf(const VelkUuid& multiSample);
/** The id of the flat bank's first multisample by position: collection type 2, index 0. */
VelkUuid FirstMultiSampleOf(const VelkUuid& bank);
/** True when the two ids share bytes 0-11 (the same collection and kind). */
bool SameCollection(const VelkUuid& a, const VelkUuid& b);
} // namespace CollectionIds
} // namespace Orvane
