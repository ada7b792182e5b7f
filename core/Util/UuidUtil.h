#pragma once

#include "Util/VelkUuid.h"

#include <Poco/Path.h>
#include <Poco/UUID.h>

#include <string>

namespace Orvane
{
/** Conversions between ids, byte strings and UUID text, and the two folder schemes under which files named by
    an id are stored: a hash folder for ordinary ids and a collection folder for the maker's ids.
    Byte strings hold exactly the 16 bytes in storage order. Stateless; any thread. */
class UuidUtil
{
public:
    /** The sum of the 16 bytes modulo 256, as two uppercase hexadecimal digits. */
    static std::string GetUuid8BitHashString(const char* bytes);

    /** base / hash folder of the id's bytes / UUID text. */
    static Poco::Path GetFilePathWithHashForUuid(const Poco::Path& base, const Poco::UUID& id);

    /** base / collection type name / "VV-NNNN" (vendor byte and collection number, uppercase hexadecimal). */
    static Poco::Path GetFolderPathForCollectionUuid(const Poco::Path& base, const VelkUuid& id);

    /** The collection folder of the id / UUID text. */
    static Poco::Path GetFilePathForCollectionUuid(const Poco::Path& base, const VelkUuid& id);

    /** True when bytes 0-3 hold the tag "Velk" and bytes 6 and 7 are zero. */
    static bool IsVelkUuid(const Poco::UUID& id);

    /** The UUID whose text (36 characters with hyphens, or 32 hexadecimal digits) begins the file name; what
        follows, such as an extension, is ignored. The null UUID when the name does not begin with one. */
    static Poco::UUID GetUuidFromFilePath(const Poco::Path& path);

    /** Copies exactly 16 bytes and returns true; any other length sets the id to all zero bytes and returns
        false. */
    static bool CopyFromBytes(const std::string& bytes, Poco::UUID& id);
    static bool CopyFromBytes(const std::string& bytes, VelkUuid& id);

    static void CopyToBytes(const Poco::UUID& id, std::string& bytes);

    /** The 16 bytes and true; for the null UUID an empty string and false. */
    static bool CopyToBytesIfNotNull(const Poco::UUID& id, std::string& bytes);
};
} // namespace Orvane
