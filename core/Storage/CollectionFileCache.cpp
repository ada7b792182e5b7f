/*
 * Builds an index of a collection file, holding the byte offset of each item grouped by payload,
 * and remembers which state of the file it was built from. Reading records the file's identity
 * first, then opens an input and lets ReadItems take the header and step over the items without
 * parsing them. IsCurrent later compares a new identity with the stored one. After a failed read
 * the identity may already be stored beside a partial index, so the result must be checked.
 */
#include "Storage/CollectionFileCache.h"

#include "Storage/CodedStreamInput.h"

#include <sys/stat.h>

namespace Orvane
{
namespace
{
void cacheIdentityOf(const struct stat& status, dev_t& device, ino_t& inode, off_t& size, timespec& modified)
{
    device = status.st_dev;
    inode = status.st_ino;
    size = status.st_size;
    modified = status.st_mtim;
}
} // namespace

bool CollectionFileCache::GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat status;
    if(::stat(path.c_str(), &status) != 0)
        return false;
    cacheIdentityOf(status, identity.device, identity.inode, identity.size, identity.modified);
    return true;
}

bool CollectionFileCache::GetFileIdentity(int descriptor, FileIdentity& identity)
{
    struct stat status;
    if(::fstat(descriptor, &status) != 0)
        return false;
    cacheIdentityOf(status, identity.device, identity.inode, identity.size, identity.modified);
    return true;
}

bool CollectionFileCache::IsIdentity(const FileIdentity& now) const
{
    // All parts must match: a file renamed into place normally differs in inode, and a rewrite of
    // equal length shows in the modification time, compared to the nanosecond.
    return now.device == identity.device && now.inode == identity.inode && now.size == identity.size &&
           now.modified.tv_sec == identity.modified.tv_sec && now.modified.tv_nsec == identity.modified.tv_nsec;
}

bool CollectionFileCache::IsCurrent(const std::string& path) const
{
    FileIdentity now;
    // A file that can no longer be examined, for instance a deleted one, counts as not current.
    return GetFileIdentity(path, now) && IsIdentity(now);
}

bool CollectionFileCache::IsCurrent(int descriptor) const
{
    FileIdentity now;
    return GetFileIdentity(descriptor, now) && IsIdentity(now);
}

bool CollectionFileCache::ReadCollectionFileInfo(const std::string& path)
{
    try
    {
        // Taken before the file is read: a change while indexing shows at the next lookup.
        if(!GetFileIdentity(path, identity))
            return false;
        CodedStreamInput input;
        return input.Open(path, 0) && ReadItems(input);
    }
    catch(...)
    {
        return false;
    }
}

bool CollectionFileCache::ReadCollectionFileInfo(int descriptor)
{
    try
    {
        if(!GetFileIdentity(descriptor, identity))
            return false;
        CodedStreamInput input;
        // The first read asks for 4096 bytes and later ones for 8192, 16384 and so on up to the
        // block, so little is read when the items end near the start.
        return input.OpenDescriptor(descriptor, 4096) && ReadItems(input);
    }
    catch(...)
    {
        return false;
    }
}

bool CollectionFileCache::ReadItems(CodedStreamInput& input)
{
    try
    {
        if(!header.Read(input))
            return false;

        itemOffsets.clear();
        numItems = 0;
        for(const VelkProtocolMessage::PayloadInfo& payload : header.GetFileInfo().payload_info())
        {
            if(payload.num_items() < 0)
                return false;
            // A payload without items still gets its empty list, which keeps the list positions
            // equal to the payload positions in the header.
            std::vector<uint32_t>& offsets = itemOffsets.emplace_back();
            // Not reserved from the declared count: it comes from the file. Every declared item must be there.
            for(int i = 0; i < payload.num_items(); ++i)
            {
                // The offset is that of the length prefix, counted from the file's start since
                // both opens begin at 0. Items of 10 and 5 bytes from offset 100 give 100 and 114,
                // and end at 123. The reader's limit of 2147483646 bytes keeps the value within 32
                // bits.
                offsets.push_back(static_cast<uint32_t>(input.GetCodedStream()->CurrentPosition()));
                if(!input.SkipSizedMessage(nullptr))
                    return false;
                ++numItems;
            }
        }
        return true;
    }
    catch(...)
    {
        return false;
    }
}
} // namespace Orvane
