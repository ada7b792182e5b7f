#pragma once

#include "Storage/CollectionFileCache.h"
#include "Util/DeletedAtShutdown.h"

#include <list>
#include <map>
#include <memory>
#include <string>

namespace Orvane
{
/** The process-wide cache of collection-file indexes, holding up to maxCachedItems items over all files; the
    oldest-added files are evicted first. A cached index is read again when its file has changed on disk.
    Takes no lock: callers serialize their calls, and the first GetInstance() happens before other threads use it. */
class CollectionFileCacheManager : public DeletedAtShutdown
{
public:
    static constexpr long long maxCachedItems = 100000;

    /** The single instance, created on first use; null while it is being created. */
    static CollectionFileCacheManager* GetInstance();

    CollectionFileCacheManager();
    ~CollectionFileCacheManager() override; // deletes every cache; forgets the instance when it is this one

    CollectionFileCacheManager(const CollectionFileCacheManager&) = delete;
    CollectionFileCacheManager& operator=(const CollectionFileCacheManager&) = delete;

    /** The index of the file at exactly this path, read when it is not cached (or its file changed); null when the
        file cannot be indexed completely. The pointer stays valid until that entry is evicted or replaced. */
    const CollectionFileCache* FindOrCreateCollectionFileCache(const std::string& path);
    /** The same for the file open on descriptor (cached under path): read and checked through the descriptor,
        never by the path's text. */
    const CollectionFileCache* FindOrCreateCollectionFileCache(const std::string& path, int descriptor);

    /** Caches the index under the path, replacing any index cached there and first evicting the oldest-added
        files while the total would exceed maxCachedItems. A single larger index is still cached, alone. */
    void AddCache(const std::string& path, std::unique_ptr<const CollectionFileCache> cache);

    bool IsCached(const std::string& path) const { return caches.count(path) != 0; }
    int GetNumCaches() const { return numCaches; }
    long long GetTotalNumItems() const { return totalNumItems; }

private:
    struct Entry
    {
        std::unique_ptr<const CollectionFileCache> cache;
        std::list<std::string>::iterator placeInOrder;
    };

    void RemoveCache(std::map<std::string, Entry>::iterator entry);
    template<typename File>
    const CollectionFileCache* FindOrCreate(const std::string& path, const File& file);

    std::map<std::string, Entry> caches;
    std::list<std::string> orderAdded; // paths, oldest first
    int numCaches = 0;
    long long totalNumItems = 0;

    static CollectionFileCacheManager* sInstance;
    static bool sAlreadyInside;
};
} // namespace Orvane
