#pragma once

#include "Storage/FileHeader.h"

#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Orvane
{
class CodedStreamInput;

/** The index of one collection file: its header as read, and for every header entry the offset from the start of
    the file of each declared item's length prefix. Built once by skipping the items without parsing them; read-only
    afterwards. One thread at a time while it is built. */
class CollectionFileCache
{
public:
    /** Indexes the file. False when it cannot be opened, its header does not read, an entry declares a negative
        number of items or a declared item is not all there; a header without entries is an empty collection. */
    bool ReadCollectionFileInfo(const std::string& path);
    /** The same for the file open on descriptor (which stays the caller's), read by position. */
    bool ReadCollectionFileInfo(int descriptor);

    const FileHeader& GetFileHeader() const { return header; }

    /** Offsets of the items of entry payloadIndex, which must be below the number of entries. */
    const std::vector<uint32_t>& GetItemOffsets(int payloadIndex) const { return itemOffsets[payloadIndex]; }

    /** Items over all entries. */
    int GetNumItems() const { return numItems; }

    /** Whether the file at path is still the one that was indexed (same file, size and modification time). */
    bool IsCurrent(const std::string& path) const;
    /** Whether the file open on descriptor is the one that was indexed. */
    bool IsCurrent(int descriptor) const;

private:
    struct FileIdentity
    {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified{};
    };

    static bool GetFileIdentity(const std::string& path, FileIdentity& identity);
    static bool GetFileIdentity(int descriptor, FileIdentity& identity);
    bool IsIdentity(const FileIdentity& now) const;
    // Indexes the header and items of the opened input.
    bool ReadItems(CodedStreamInput& input);

    FileHeader header;
    std::vector<std::vector<uint32_t>> itemOffsets;
    int numItems = 0;
    FileIdentity identity;
};
} // namespace Orvane
