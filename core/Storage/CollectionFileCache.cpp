#include "Storage/CollectionFileCache.h"

#include "Storage/CodedStreamInput.h"

#include <sys/stat.h>

namespace Orvane
{
bool CollectionFileCache::GetFileIdentity(const std::string& path, FileIdentity& identity)
{
    struct stat status;
    if(::stat(path.c_str(), &status) != 0)
        return false;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
    identity.size = status.st_size;
    identity.modified = status.st_mtim;
    return true;
}

bool CollectionFileCache::IsCurrent(const std::string& path) const
{
    FileIdentity now;
    return GetFileIdentity(path, now) && now.device == identity.device && now.inode == identity.inode &&
           now.size == identity.size && now.modified.tv_sec == identity.modified.tv_sec &&
           now.modified.tv_nsec == identity.modified.tv_nsec;
}

bool CollectionFileCache::ReadCollectionFileInfo(const std::string& path)
{
    try
    {
        // Taken before the file is read: a change while indexing shows at the next lookup.
        if(!GetFileIdentity(path, identity))
            return false;

        CodedStreamInput input;
        if(!input.Open(path, 0) || !header.Read(input))
            return false;

        itemOffsets.clear();
        numItems = 0;
        for(const VelkProtocolMessage::PayloadInfo& payload : header.GetFileInfo().payload_info())
        {
            if(payload.num_items() < 0)
                return false;
            std::vector<uint32_t>& offsets = itemOffsets.emplace_back();
            // Not reserved from the declared count: it comes from the file. Every declared item must be there.
            for(int i = 0; i < payload.num_items(); ++i)
            {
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
