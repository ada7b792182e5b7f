// The object directory of Client: the maps of remote object proxies, batch lookups, deferred deletion, the
// descriptor cache and the remapping lists.
#include "API/Client/Client.h"
#include "API/Client/ClientPathMap.h"
#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/RemoteObject.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Message/ClientMessages.rpcz.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "rpcz/rpc.h"

#include <algorithm>
#include <map>

namespace Orvane
{
using namespace VelkProtocolMessage;

namespace
{
// Key of the root object in the path map. Renames compare against it too, because the root has no
// name part to replace.
const std::string kRootPath = "|";

// An empty path and "|" share one key. The result refers either to the argument or to kRootPath,
// so it must not outlive the argument.
const std::string& PathKey(const std::string& path)
{
    return path.empty() ? kRootPath : path;
}

// The positions of every "|" in path, the last first.
std::vector<size_t> SeparatorsFromEnd(const std::string& path)
{
    std::vector<size_t> positions;
    // The decrement sits in the test, so the unsigned index stops at 0 and an empty path yields
    // nothing. "|a|b" gives 2, 0.
    for(size_t i = path.size(); i-- > 0;)
        if(path[i] == '|')
            positions.push_back(i);
    return positions;
}
} // namespace

// Frees the call it is given, so the call must come from new and must not be touched once this has
// run.
void Client::GenericRpcClosure(rpcz::rpc* call)
{
    delete call;
}

// --- lookups ---

boost::intrusive_ptr<Object> Client::GetObjectFromDirectory(const std::string& path)
{
    // The instrument resolves the path on each call and the cache is then searched by id, so an
    // outdated path entry cannot pick the wrong proxy.
    const uint64_t id = GetObjectID(path);
    if(id == 0)
        return nullptr;
    return GetObjectInternal(id);
}

boost::intrusive_ptr<Object> Client::GetObjectFromDirectory(const uint64_t& id)
{
    return GetObjectInternal(id);
}

bool Client::GetObjectsFromDirectory(const std::vector<std::string>& paths,
                                     std::vector<boost::intrusive_ptr<Object>>& objects)
{
    return GetObjects(paths, objects);
}

bool Client::GetDeepObjectFromDirectory(const std::string& path, std::vector<boost::intrusive_ptr<Object>>& objects)
{
    return GetDeepObject(path, objects);
}

namespace
{
// The cached proxy with a reference added, or null; a proxy whose last reference went counts as absent.
template <class Find>
boost::intrusive_ptr<Object> TakeCached(std::recursive_mutex& mutex, Find&& find)
{
    // The lock spans both the search and the added reference, so UnregisterObject cannot take the
    // proxy out in between. The mutex has to be recursive because find locks it again.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    RemoteObject* found = find();
    if(found == nullptr || !found->TryAddObjectReference())
        return nullptr;
    // The false adopts the reference that TryAddObjectReference has already counted; counting it
    // again would keep the proxy alive for good.
    return boost::intrusive_ptr<Object>(found, false);
}
} // namespace

// Looks in the cache first and builds a proxy only on a miss, without holding the map mutex while
// the constructor runs. Null when disconnected or when the new proxy does not initialise.
boost::intrusive_ptr<Object> Client::GetObjectInternal(const std::string& path)
{
    if(!IsConnected())
        return nullptr;
    if(boost::intrusive_ptr<Object> cached = TakeCached(objectMapMutex, [&] { return GetObjectWithoutCreating(path); }))
        return cached;
    RemoteObject* proxy = new RemoteObject(this, PathKey(path));
    // The reference comes before the map entry, because TakeCached treats a proxy without
    // references as absent.
    boost::intrusive_ptr<Object> held(proxy);
    if(!proxy->IsInitialized())
        return nullptr; // the release queues it for deletion
    // Entered under the path the proxy reports, which need not be the text the caller passed.
    AddObjectToMap(proxy->GetFullPath(), proxy);
    return held;
}

// Same steps as the lookup by path; id 0 stands for no object and is refused before the maps are
// searched.
boost::intrusive_ptr<Object> Client::GetObjectInternal(const uint64_t& id)
{
    if(!IsConnected() || id == 0)
        return nullptr;
    if(boost::intrusive_ptr<Object> cached = TakeCached(objectMapMutex, [&] { return GetObjectWithoutCreating(id); }))
        return cached;
    RemoteObject* proxy = new RemoteObject(this, id);
    boost::intrusive_ptr<Object> held(proxy);
    if(!proxy->IsInitialized())
        return nullptr;
    AddObjectToMap(proxy->GetFullPath(), proxy);
    return held;
}

// Returns a bare pointer without a reference, so the caller must hold objectMapMutex until it has
// taken one, as TakeCached does.
RemoteObject* Client::GetObjectWithoutCreating(const uint64_t& id)
{
    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    const auto found = idMap.find(id);
    if(found == idMap.end())
        return nullptr;
    RemoteObject* proxy = found->second;
    // An entry whose proxy is no longer initialised is taken out of the maps here and counts as a
    // miss.
    if(!proxy->IsInitialized())
    {
        UnregisterObject(proxy);
        return nullptr;
    }
    return proxy;
}

RemoteObject* Client::GetObjectWithoutCreating(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    const auto found = pathMap->left.find(PathKey(path));
    if(found == pathMap->left.end())
        return nullptr;
    RemoteObject* proxy = found->second;
    if(!proxy->IsInitialized())
    {
        UnregisterObject(proxy);
        return nullptr;
    }
    return proxy;
}

// Enters the proxy by id, by path and under each ancestor id, the last so that a change to an
// ancestor can find it. The maps hold bare pointers and own nothing; a later proxy with the same
// id or path takes over that entry.
void Client::AddObjectToMap(const std::string& path, RemoteObject* object)
{
    if(object == nullptr || !object->IsInitialized())
        return;
    const std::string& key = PathKey(path);
    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    idMap[object->GetObjectID()] = object;
    // The bimap refuses a pair when either side is already present, so the previous holder of this
    // path goes first.
    pathMap->left.erase(key);
    pathMap->insert(PathMap::value_type(key, object));
    for(const int64_t ancestor : object->GetAncestorIds())
    {
        // Once per ancestor, however often the proxy is entered.
        bool listed = false;
        const auto range = descendantMap.equal_range((uint64_t) ancestor);
        for(auto it = range.first; it != range.second && !listed; ++it)
            listed = it->second == object;
        if(!listed)
            descendantMap.insert({(uint64_t) ancestor, object});
    }
}

// Takes the proxy out of all three maps without deleting it; repeating the call finds nothing more
// to erase.
void Client::UnregisterObject(RemoteObject* object)
{
    if(object == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    pathMap->right.erase(object);
    // Only the entry that names this proxy: a newer proxy of the same id keeps its own.
    const auto byId = idMap.find(object->GetObjectID());
    // When the proxy reports id 0, the key it was entered under is unknown, so the entry is
    // searched for by pointer instead.
    if(byId != idMap.end() && byId->second == object)
        idMap.erase(byId);
    else if(object->GetObjectID() == 0)
        for(auto it = idMap.begin(); it != idMap.end(); ++it)
            if(it->second == object)
            {
                idMap.erase(it);
                break;
            }
    for(const int64_t ancestor : object->GetAncestorIds())
    {
        const auto range = descendantMap.equal_range((uint64_t) ancestor);
        // erase returns the following iterator, so both branches step forward and the loop needs
        // no increment of its own.
        for(auto it = range.first; it != range.second;)
            it = it->second == object ? descendantMap.erase(it) : std::next(it);
    }
}

namespace
{
// Asks the object service and waits: false when there is no connection or the request raised.
template <class Call>
bool AskObjectService(Client& client, Call&& call)
{
    ObjectService_Stub* service = client.GetObjectService();
    if(service == nullptr)
        return false;
    try
    {
        // The call fills a response owned by the caller, which has meaning only when this function
        // returns true.
        call(*service, client.GetRpcDeadline());
        return true;
    }
    catch(...)
    {
        return false;
    }
}
} // namespace

// Returns 0 alike for no connection, a failed request and a refusal; GetObjectFromDirectory turns
// that into null.
uint64_t Client::GetObjectID(const std::string& path)
{
    GetIDRequest request;
    request.set_object_path(path);
    GetIDResponse response;
    if(!AskObjectService(*this, [&](ObjectService_Stub& service, int deadline)
                         { service.GetID(request, &response, deadline); }))
        return 0;
    return response.result() == RESULT_OK ? (uint64_t) response.object_id() : 0;
}

namespace
{
// The descriptors of the digests' values, read with one request when two or more are needed; held by the
// caller while the proxies are built so that the weak cache entries stay alive.
void PrefetchDescriptors(Client& client, const google::protobuf::RepeatedPtrField<GetDigestResponse>& digests,
                         std::vector<boost::shared_ptr<RemoteParameterDescriptor>>& held)
{
    // Repeats are kept here: digests with descriptor ids 0, 7, 7 give two entries, which is enough
    // for the batch call, and that call asks for 7 at most once.
    std::vector<uint64_t> ids;
    for(const GetDigestResponse& digest : digests)
        if(digest.value_descriptor_id() != 0)
            ids.push_back((uint64_t) digest.value_descriptor_id());
    if(ids.size() >= 2)
        client.GetUncachedRemoteParameterDescriptors(ids, held);
}
} // namespace

// Takes what the cache has, then sends one request for the distinct paths that remain. With "|a",
// "|b", "|a" and nothing cached, the request holds "|a" and "|b" and askers is {0, 2}, {1}, so the
// first digest fills positions 0 and 2.
bool Client::GetObjects(const std::vector<std::string>& paths, std::vector<boost::intrusive_ptr<Object>>& objects)
{
    objects.clear();
    if(paths.empty())
        return true;
    if(paths.size() == 1)
    {
        // A single path takes the ordinary lookup, and whether it found an object is the return
        // value.
        objects.push_back(GetObjectInternal(paths.front()));
        return objects.front() != nullptr;
    }

    // Positions start as null. An unknown path or a refused batch leaves them so, and the call
    // still returns true.
    objects.resize(paths.size());
    GetMultipleDigestsRequest request;
    std::vector<std::vector<size_t>> askers; // positions per request entry
    std::map<std::string, size_t> entryOfPath;
    for(size_t i = 0; i < paths.size(); ++i)
    {
        const std::string& key = PathKey(paths[i]);
        if(boost::intrusive_ptr<Object> cached =
               TakeCached(objectMapMutex, [&] { return GetObjectWithoutCreating(key); }))
        {
            objects[i] = cached;
            continue;
        }
        const auto known = entryOfPath.find(key);
        if(known != entryOfPath.end())
        {
            askers[known->second].push_back(i);
            continue;
        }
        // askers.size() is the index the new request entry is about to get. Both lists must grow
        // together, since digest k is matched to askers[k].
        entryOfPath[key] = askers.size();
        askers.push_back({i});
        request.add_object_path()->set_path(key);
    }
    if(askers.empty())
        return true;

    GetMultipleDigestsResponse response;
    if(!AskObjectService(*this, [&](ObjectService_Stub& service, int deadline)
                         { service.GetMultipleDigests(request, &response, deadline); }))
        return false;
    if(response.result() != RESULT_OK)
        return true;

    std::vector<boost::shared_ptr<RemoteParameterDescriptor>> heldDescriptors;
    PrefetchDescriptors(*this, response.digest(), heldDescriptors);

    {
        // Taken only after both batch requests are over, so the map mutex is not held while
        // waiting for them. AddObjectToMap locks it again, which the recursive mutex allows.
        std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
        // An answer with more digests than paths asked for: the extra ones answer nothing.
        const size_t count = std::min((size_t) response.digest_size(), askers.size());
        for(size_t k = 0; k < count; ++k)
        {
            const GetDigestResponse& digest = response.digest((int) k);
            if(digest.object_id() == 0)
                continue;
            RemoteObject* proxy = new RemoteObject(this, digest);
            if(!proxy->IsInitialized())
            {
                delete proxy; // never referenced, never entered
                return false;
            }
            boost::intrusive_ptr<Object> held(proxy);
            // Entered under the key that was asked for, so that a repeat of the same path hits the
            // cache.
            AddObjectToMap(request.object_path((int) k).path(), proxy);
            for(const size_t position : askers[k])
                objects[position] = held;
        }
    }
    return true;
}

// Builds a new proxy for each known digest without consulting the cache; AddObjectToMap lets it
// take over the entries of an older one. If a proxy does not initialise, the call returns false
// and objects keeps those built before it.
bool Client::GetDeepObject(const std::string& path, std::vector<boost::intrusive_ptr<Object>>& objects)
{
    objects.clear();
    GetDeepDigestRequest request;
    request.mutable_object_path()->set_path(path);
    GetDeepDigestResponse response;
    if(!AskObjectService(*this, [&](ObjectService_Stub& service, int deadline)
                         { service.GetDeepDigest(request, &response, deadline); }))
        return false;
    if(response.result() != RESULT_OK)
        return true;

    std::vector<boost::shared_ptr<RemoteParameterDescriptor>> heldDescriptors;
    PrefetchDescriptors(*this, response.digest(), heldDescriptors);

    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    for(const GetDigestResponse& digest : response.digest())
    {
        if(digest.object_id() == 0)
            continue;
        RemoteObject* proxy = new RemoteObject(this, digest);
        if(!proxy->IsInitialized())
        {
            delete proxy;
            return false;
        }
        objects.emplace_back(proxy);
        AddObjectToMap(proxy->GetFullPath(), proxy);
    }
    return true;
}

// Appends to objects without clearing it and reuses a cached proxy where there is one. A new proxy
// that does not initialise is dropped and the rest go on.
bool Client::CollectModulationTargets(const uint64_t& objectId, std::vector<boost::intrusive_ptr<Object>>& objects)
{
    CollectModulationTargetsRequest request;
    request.mutable_object_path()->set_id((int64_t) objectId);
    CollectModulationTargetsResponse response;
    if(!AskObjectService(*this, [&](ObjectService_Stub& service, int deadline)
                         { service.CollectModulationTargets(request, &response, deadline); }) ||
       response.result() != RESULT_OK)
        return true;

    std::vector<boost::shared_ptr<RemoteParameterDescriptor>> heldDescriptors;
    PrefetchDescriptors(*this, response.digest(), heldDescriptors);
    for(const GetDigestResponse& digest : response.digest())
    {
        if(boost::intrusive_ptr<Object> cached =
               TakeCached(objectMapMutex, [&] { return GetObjectWithoutCreating((uint64_t) digest.object_id()); }))
        {
            objects.push_back(cached);
            continue;
        }
        RemoteObject* proxy = new RemoteObject(this, digest);
        if(proxy->IsInitialized())
            objects.emplace_back(proxy);
        else
            delete proxy;
    }
    return true;
}

// --- changes reported by the publish stream ---

void Client::UnregisterDescendants(const uint64_t& id)
{
    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    // Copied first, because UnregisterObject erases from descendantMap and would invalidate the
    // range being walked. The proxy of id itself stays in the maps.
    std::vector<RemoteObject*> descendants;
    const auto range = descendantMap.equal_range(id);
    for(auto it = range.first; it != range.second; ++it)
        descendants.push_back(it->second);
    for(RemoteObject* descendant : descendants)
        UnregisterObject(descendant);
}

// Replaces the last part of the cached path: "|Song|Pad" renamed to "Lead" becomes "|Song|Lead".
// An id without a cached proxy is ignored. Proxies below it are not touched here;
// UpdatePathMapForDescendants rewrites those.
void Client::RenameCachedObject(const uint64_t& id, const std::string& newName)
{
    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    const auto found = idMap.find(id);
    if(found == idMap.end())
        return;
    RemoteObject* proxy = found->second;
    const std::string path = proxy->GetFullPath();
    const size_t last = path.rfind('|');
    if(last == std::string::npos || path == kRootPath)
        return; // the root keeps its path
    const std::string newPath = path.substr(0, last + 1) + newName;
    if(newPath == path)
        return;
    // Both sides must be free or the insert is refused. Another proxy found at newPath loses its
    // path entry but keeps its id entry.
    pathMap->right.erase(proxy);
    pathMap->left.erase(newPath);
    pathMap->insert(PathMap::value_type(newPath, proxy));
    proxy->SetFullPath(newPath);
}

// Rewrites the part of each descendant's path that names the renamed object. The first pass works
// out the new paths, the second changes the map and the proxies.
void Client::UpdatePathMapForDescendants(const uint64_t& id, const std::string& newName)
{
    std::lock_guard<std::recursive_mutex> lock(objectMapMutex);
    std::vector<std::pair<RemoteObject*, std::string>> rewritten;
    bool prefixesKnown = false;
    std::string oldPrefix;
    std::string newPrefix;
    const auto range = descendantMap.equal_range(id);
    for(auto it = range.first; it != range.second; ++it)
    {
        RemoteObject* proxy = it->second;
        const std::string path = proxy->GetFullPath();
        // The prefixes found for one descendant serve the others, which spares them the search for
        // separators.
        if(prefixesKnown)
        {
            // This path already carries the new name.
            if(path.compare(0, newPrefix.size(), newPrefix) == 0)
                continue;
            if(path.compare(0, oldPrefix.size(), oldPrefix) == 0)
            {
                rewritten.emplace_back(proxy, newPrefix + path.substr(oldPrefix.size()));
                continue;
            }
            // A path that does not begin with the old prefix: its own separators decide.
        }
        // The index counts from the nearest ancestor, 0 being the direct parent; a negative one
        // means that id is not an ancestor.
        const int k = proxy->GetIndexOfParentID(id);
        if(k < 0)
            continue;
        const std::vector<size_t> separators = SeparatorsFromEnd(path);
        if(separators.size() < (size_t) k + 2)
            continue; // the renamed object is the root, or the path is shorter than the ancestor list says
        // In "|a|b|c|d" the separators from the end are 6, 4, 2, 0. Renaming b to x gives k = 1,
        // nameEnd 4 and nameStart 2, so the prefix "|a|b|" becomes "|a|x|" and the path
        // "|a|x|c|d".
        const size_t nameEnd = separators[(size_t) k];
        const size_t nameStart = separators[(size_t) k + 1];
        const std::string oldName = path.substr(nameStart + 1, nameEnd - nameStart - 1);
        if(oldName == newName)
        {
            // A path that is already up to date reveals no old prefix, so the next descendant
            // works out its own.
            prefixesKnown = false;
            continue;
        }
        oldPrefix = path.substr(0, nameEnd + 1);
        newPrefix = path.substr(0, nameStart + 1) + newName + "|";
        prefixesKnown = true;
        rewritten.emplace_back(proxy, newPrefix + path.substr(oldPrefix.size()));
    }
    for(const auto& [proxy, newPath] : rewritten)
    {
        // The old pair and any other holder of the new path go first, as in RenameCachedObject.
        // Map and proxy change under one lock so that they agree.
        pathMap->right.erase(proxy);
        pathMap->left.erase(newPath);
        pathMap->insert(PathMap::value_type(newPath, proxy));
        proxy->SetFullPath(newPath);
    }
}

// --- deferred deletion ---

void Client::DeleteObjectLater(RemoteObject* object)
{
    if(object == nullptr)
        return;
    std::lock_guard<std::mutex> lock(pendingDeleteMutex);
    // Being a set, it holds a proxy queued twice only once, so DoPendingDeleteObjects does not
    // delete it twice.
    pendingDeletes.insert(object);
}

void Client::ReleaseParentHolders()
{
    // These references keep the proxies alive while the releases run outside the lock.
    // liveProxyMutex is not recursive, so a release that led to RemoveLiveProxy while it was held
    // would block on itself.
    std::vector<boost::intrusive_ptr<Object>> proxies;
    {
        // Not only the cached ones: a proxy whose object was deleted on the instrument is no longer in the maps.
        std::lock_guard<std::mutex> lock(liveProxyMutex);
        // A proxy that refuses another reference is passed over; otherwise the pointer adopts the
        // one just added.
        for(RemoteObject* proxy : liveProxies)
            if(proxy->TryAddReferenceToHeld())
                proxies.emplace_back(proxy, false);
    }
    for(const boost::intrusive_ptr<Object>& proxy : proxies)
    {
        static_cast<RemoteObject*>(proxy.get())->ReleaseParentHolder();
        static_cast<RemoteObject*>(proxy.get())->ReleaseChildProxies();
    }
}

void Client::AddLiveProxy(RemoteObject* object)
{
    // The set does not own its proxies, so each must leave through RemoveLiveProxy before its
    // memory goes.
    std::lock_guard<std::mutex> lock(liveProxyMutex);
    liveProxies.insert(object);
}

size_t Client::CountLiveProxies()
{
    std::lock_guard<std::mutex> lock(liveProxyMutex);
    return liveProxies.size();
}

void Client::RemoveLiveProxy(RemoteObject* object)
{
    std::lock_guard<std::mutex> lock(liveProxyMutex);
    liveProxies.erase(object);
}

// Deletes queued proxies one at a time until only busy ones are left. No mutex is held across the
// delete, so a destructor may queue further proxies, and the same loop picks them up.
void Client::DoPendingDeleteObjects()
{
    std::set<RemoteObject*> busy;
    while(true)
    {
        RemoteObject* object = nullptr;
        {
            // Taken out of the set before it is deleted, so that the poll thread and a closing thread never
            // delete the same proxy.
            std::lock_guard<std::mutex> lock(pendingDeleteMutex);
            auto it = pendingDeletes.begin();
            // A busy proxy can be in the set again if it was queued anew meanwhile; without this
            // skip the loop could keep taking it.
            while(it != pendingDeletes.end() && busy.count(*it) != 0)
                ++it;
            if(it == pendingDeletes.end())
                break;
            object = *it;
            pendingDeletes.erase(it);
        }
        {
            // A proxy released inside its own notification may still be in it on the thread "Client".
            std::unique_lock<std::mutex> lock(listenerMutex);
            if(!WaitForDispatchOf(object->AsMessageListener(), lock, true))
            {
                busy.insert(object);
                continue;
            }
        }
        delete object;
    }
    if(!busy.empty())
    {
        // The busy ones go back only after the loop, for a later call to try again.
        std::lock_guard<std::mutex> lock(pendingDeleteMutex);
        pendingDeletes.insert(busy.begin(), busy.end());
    }
}

// --- descriptors ---

boost::shared_ptr<RemoteParameterDescriptor> Client::GetRemoteParameterDescriptor(uint64_t descriptorId)
{
    {
        // The cache holds weak references, so an entry can outlive its descriptor. lock() then
        // yields null and the entry is overwritten below.
        std::lock_guard<std::mutex> lock(descriptorCacheMutex);
        const auto found = descriptorCache.find(descriptorId);
        if(found != descriptorCache.end())
            if(boost::shared_ptr<RemoteParameterDescriptor> live = found->second.lock())
                return live;
    }
    boost::shared_ptr<RemoteParameterDescriptor> created(new RemoteParameterDescriptor(this, descriptorId));
    std::lock_guard<std::mutex> lock(descriptorCacheMutex);
    descriptorCache[descriptorId] = created;
    return created;
}

// Asks in one request for the ids that have no cache entry. A failure is not reported, because
// GetRemoteParameterDescriptor builds a descriptor on demand.
void Client::GetUncachedRemoteParameterDescriptors(const std::vector<uint64_t>& ids,
                                                   std::vector<boost::shared_ptr<RemoteParameterDescriptor>>& created)
{
    GetParameterDescriptorMultipleDigestsRequest request;
    std::vector<uint64_t> asked;
    {
        std::lock_guard<std::mutex> lock(descriptorCacheMutex);
        for(const uint64_t id : ids)
            if(descriptorCache.count(id) == 0 && std::find(asked.begin(), asked.end(), id) == asked.end())
                asked.push_back(id);
    }
    if(asked.empty())
        return;
    for(const uint64_t id : asked)
        request.add_value_descriptor_id((int64_t) id);
    GetParameterDescriptorMultipleDigestsResponse response;
    try
    {
        ParameterDescriptorService_Stub* service = GetParameterDescriptorService();
        if(service == nullptr)
            return;
        service->GetMultipleDigests(request, &response, GetRpcDeadline());
    }
    catch(...)
    {
        return;
    }
    if(response.result() != RESULT_OK)
        return;
    // Digest k answers asked[k]; a surplus on either side is ignored.
    const size_t count = std::min((size_t) response.digest_size(), asked.size());
    for(size_t k = 0; k < count; ++k)
    {
        const GetParameterDescriptorDigestResponse& digest = response.digest((int) k);
        if(digest.result() != RESULT_OK)
            continue;
        boost::shared_ptr<RemoteParameterDescriptor> descriptor(new RemoteParameterDescriptor(this, asked[k], digest));
        // The caller's list holds the strong reference; the weak cache entry alone would not keep
        // the descriptor past this iteration.
        created.push_back(descriptor);
        std::lock_guard<std::mutex> lock(descriptorCacheMutex);
        descriptorCache[asked[k]] = descriptor;
    }
}

void Client::RemoveRemoteParameterDescriptorFromMap(uint64_t descriptorId)
{
    std::lock_guard<std::mutex> lock(descriptorCacheMutex);
    // Only a dead entry: a newer proxy of the same id may have taken it.
    const auto found = descriptorCache.find(descriptorId);
    if(found != descriptorCache.end() && found->second.expired())
        descriptorCache.erase(found);
}

// Null lists are dropped, so GetParameterDescriptorRemapping can use each entry unchecked.
void Client::AddParameterDescriptorRemappingList(const boost::shared_ptr<ParameterDescriptorRemappingList>& list)
{
    std::lock_guard<std::mutex> lock(remappingMutex);
    if(list)
        remappingLists.push_back(list);
}

boost::shared_ptr<const ParameterDescriptorRemapping>
Client::GetParameterDescriptorRemapping(const std::string& descriptorName) const
{
    std::lock_guard<std::mutex> lock(remappingMutex);
    // Lists are asked in the order they were added, so an earlier one wins when two know the name.
    for(const auto& list : remappingLists)
        if(boost::shared_ptr<const ParameterDescriptorRemapping> found = list->GetRemapping(descriptorName))
            return found;
    return {};
}

// --- clock ---

SetDateTimeRequest Client::MakeDateTimeRequest(std::time_t time)
{
    std::tm utc{};
    // UTC keeps the request independent of the client's time zone, and gmtime_r fills the local
    // buffer instead of a shared one.
    gmtime_r(&time, &utc);
    SetDateTimeRequest request;
    // tm_year counts from 1900, so 124 is sent as 2024.
    request.set_year((uint32_t) (utc.tm_year + 1900));
    request.set_month((uint32_t) utc.tm_mon);
    request.set_day((uint32_t) utc.tm_mday);
    request.set_hour((uint32_t) utc.tm_hour);
    request.set_minute((uint32_t) utc.tm_min);
    request.set_second((uint32_t) utc.tm_sec);
    return request;
}

void Client::SetCurrentServerDateTime()
{
    // Best effort: a missing service or an exception ends the call quietly, and the answer is not
    // read.
    try
    {
        ClientService_Stub* service = GetClientService();
        if(service == nullptr)
            return;
        const SetDateTimeRequest request = MakeDateTimeRequest(std::time(nullptr));
        SetDateTimeResponse response;
        service->SetDateTime(request, &response, GetRpcDeadline());
    }
    catch(...)
    {
    }
}

} // namespace Orvane
