/*
 * Keeps the indexes of collection files in memory under their paths, so that repeated reads of
 * items need not walk a file again. A lookup compares the cached index with the file as it is now,
 * drops it when the two differ, and then builds and adds a fresh one. The map, the list of paths
 * and the two totals describe the same set of entries, so entries are added and removed through
 * AddCache and RemoveCache alone.
 */
#include "Storage/CollectionFileCacheManager.h"

namespace Orvane
{
CollectionFileCacheManager* CollectionFileCacheManager::sInstance = nullptr;
bool CollectionFileCacheManager::sAlreadyInside = false;

CollectionFileCacheManager* CollectionFileCacheManager::GetInstance()
{
    if(sInstance == nullptr && !sAlreadyInside)
    {
        sAlreadyInside = true;
        CollectionFileCacheManager* created = new CollectionFileCacheManager();
        sAlreadyInside = false;
        sInstance = created;
    }
    return sInstance;
}

CollectionFileCacheManager::CollectionFileCacheManager() = default;

CollectionFileCacheManager::~CollectionFileCacheManager()
{
    if(sInstance == this)
        sInstance = nullptr;
}

// The file is told by its path or by a descriptor opened on it; the cache is kept under the path either way.
template<typename File>
const CollectionFileCache* CollectionFileCacheManager::FindOrCreate(const std::string& path, const File& file)
{
    try
    {
        const auto found = caches.find(path);
        if(found != caches.end())
        {
            if(found->second.cache->IsCurrent(file))
                return found->second.cache.get();
            RemoveCache(found);
        }
        auto cache = std::make_unique<CollectionFileCache>();
        if(!cache->ReadCollectionFileInfo(file))
            return nullptr;
        // Taken before the move, which leaves cache empty; the index itself stays at the same
        // address.
        const CollectionFileCache* added = cache.get();
        AddCache(path, std::move(cache));
        return added;
    }
    catch(...)
    {
        return nullptr;
    }
}

const CollectionFileCache* CollectionFileCacheManager::FindOrCreateCollectionFileCache(const std::string& path)
{
    return FindOrCreate(path, path);
}

const CollectionFileCache* CollectionFileCacheManager::FindOrCreateCollectionFileCache(const std::string& path,
                                                                                       int descriptor)
{
    return FindOrCreate(path, descriptor);
}

void CollectionFileCacheManager::AddCache(const std::string& path, std::unique_ptr<const CollectionFileCache> cache)
{
    if(cache == nullptr)
        return;
    const auto existing = caches.find(path);
    if(existing != caches.end())
        RemoveCache(existing);

    // With 60000 items cached first and 30000 second, adding 20000 would make 110000, so the first
    // index goes and the total ends at 50000.
    while(totalNumItems + cache->GetNumItems() > maxCachedItems && !orderAdded.empty())
        RemoveCache(caches.find(orderAdded.front()));

    totalNumItems += cache->GetNumItems();
    orderAdded.push_back(path);
    // A list iterator survives changes to other elements, so RemoveCache can unlink the path
    // without a search.
    caches[path] = Entry{std::move(cache), std::prev(orderAdded.end())};
    ++numCaches;
}

void CollectionFileCacheManager::RemoveCache(std::map<std::string, Entry>::iterator entry)
{
    // The map entry supplies the item count and the list position, so it is erased after both are
    // used.
    totalNumItems -= entry->second.cache->GetNumItems();
    orderAdded.erase(entry->second.placeInOrder);
    caches.erase(entry);
    --numCaches;
}
} // namespace Orvane
