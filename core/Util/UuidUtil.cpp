/*
 * Converts ids between objects, 16-byte strings, UUID text and storage paths. All conversions
 * share one byte order, in which byte 0 is the first two digits of the text. Both file path
 * builders end in that text, so GetUuidFromFilePath can recover the id from the file name alone,
 * without looking at the folders. Input that can't be converted gives a null or zeroed id.
 */
#include "Util/UuidUtil.h"

#include <cstdio>
#include <cstring>

namespace Orvane
{
namespace
{
constexpr size_t kUuidSize = 16;

int HexDigitValue(char c)
{
    if(c >= '0' && c <= '9')
        return c - '0';
    if(c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if(c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

/** Reads 32 hexadecimal digits from the start of text, skipping a hyphen after the 8th, 12th, 16th and 20th
    digit when withHyphens is set. */
bool ParseUuidDigits(const std::string& text, bool withHyphens, unsigned char bytes[kUuidSize])
{
    const size_t needed = withHyphens ? 36 : 32;
    // This one length check covers every index below; longer text passes, which lets an extension
    // follow the digits.
    if(text.size() < needed)
        return false;
    size_t position = 0;
    for(int digit = 0; digit < 32; ++digit)
    {
        if(withHyphens && (digit == 8 || digit == 12 || digit == 16 || digit == 20))
        {
            if(text[position] != '-')
                return false;
            ++position;
        }
        const int value = HexDigitValue(text[position++]);
        if(value < 0)
            return false;
        // The high digit assigns and the low digit is then merged in, so the array needs no
        // clearing: "4F" gives 0x40, then 0x4F.
        if(digit % 2 == 0)
            bytes[digit / 2] = (unsigned char) (value << 4);
        else
            bytes[digit / 2] |= (unsigned char) value;
    }
    return true;
}

void CopyBytesOf(const Poco::UUID& id, unsigned char bytes[kUuidSize])
{
    id.copyTo(reinterpret_cast<char*>(bytes));
}
} // namespace

std::string UuidUtil::GetUuid8BitHashString(const char* bytes)
{
    // Order doesn't affect the sum, so different ids can share a folder; a sum of 499 gives 243,
    // "F3".
    unsigned sum = 0;
    for(size_t i = 0; i < kUuidSize; ++i)
        sum += (unsigned char) bytes[i];
    char text[8];
    std::snprintf(text, sizeof(text), "%02X", sum % 256);
    return text;
}

Poco::Path UuidUtil::GetFilePathWithHashForUuid(const Poco::Path& base, const Poco::UUID& id)
{
    char bytes[kUuidSize];
    id.copyTo(bytes);
    Poco::Path path(base);
    // Turns a base without a trailing separator into a directory; otherwise its last part would
    // count as the file name and setFileName would replace it.
    path.makeDirectory();
    path.pushDirectory(GetUuid8BitHashString(bytes));
    path.setFileName(id.toString());
    return path;
}

Poco::Path UuidUtil::GetFolderPathForCollectionUuid(const Poco::Path& base, const VelkUuid& id)
{
    char folder[24];
    // Vendor 2 with collection number 26 gives "02-001A".
    std::snprintf(folder, sizeof(folder), "%02X-%04X", unsigned(id.GetVendor()), unsigned(id.GetCollectionNumber()));
    Poco::Path path(base);
    path.makeDirectory();
    path.pushDirectory(VelkUuid::GetCollectionTypeName(id.GetCollectionType()));
    path.pushDirectory(folder);
    return path;
}

Poco::Path UuidUtil::GetFilePathForCollectionUuid(const Poco::Path& base, const VelkUuid& id)
{
    Poco::Path path = GetFolderPathForCollectionUuid(base, id);
    path.setFileName(Poco::UUID(id).toString());
    return path;
}

bool UuidUtil::IsVelkUuid(const Poco::UUID& id)
{
    unsigned char bytes[kUuidSize];
    CopyBytesOf(id, bytes);
    // Vendor, type and numbers are not checked, so a match does not mean that they are known
    // values.
    return std::memcmp(bytes, "Velk", 4) == 0 && bytes[6] == 0 && bytes[7] == 0;
}

Poco::UUID UuidUtil::GetUuidFromFilePath(const Poco::Path& path)
{
    const std::string name = path.getFileName();
    unsigned char bytes[kUuidSize];
    // A failed first attempt may leave some bytes written, but a successful second one overwrites
    // all 16.
    if(!ParseUuidDigits(name, true, bytes) && !ParseUuidDigits(name, false, bytes))
        return Poco::UUID::null();
    Poco::UUID id;
    id.copyFrom(reinterpret_cast<const char*>(bytes));
    return id;
}

bool UuidUtil::CopyFromBytes(const std::string& bytes, Poco::UUID& id)
{
    if(bytes.size() != kUuidSize)
    {
        id = Poco::UUID::null();
        return false;
    }
    id.copyFrom(bytes.data());
    return true;
}

bool UuidUtil::CopyFromBytes(const std::string& bytes, VelkUuid& id)
{
    if(bytes.size() != kUuidSize)
    {
        // All zero bytes, unlike a default-constructed VelkUuid, which carries the tag; IsVelkUuid
        // is false for this result.
        std::memset(id.bytes, 0, kUuidSize);
        return false;
    }
    std::memcpy(id.bytes, bytes.data(), kUuidSize);
    return true;
}

void UuidUtil::CopyToBytes(const Poco::UUID& id, std::string& bytes)
{
    bytes.resize(kUuidSize);
    id.copyTo(bytes.data());
}

bool UuidUtil::CopyToBytesIfNotNull(const Poco::UUID& id, std::string& bytes)
{
    if(id.isNull())
    {
        // CopyFromBytes turns this empty string back into the null id, though it returns false.
        bytes.clear();
        return false;
    }
    CopyToBytes(id, bytes);
    return true;
}
} // namespace Orvane
