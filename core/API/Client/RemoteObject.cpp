#include "API/Client/RemoteObject.h"

#include "API/Client/Client.h"
#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Client/RemoteParameterDescriptor.h"
#include "API/Client/RemoteUndoManager.h"
#include "API/Message/ObjectMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Parameter/Descriptors/DummyParameterDescriptor.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "rpcz/callback.h"
#include "rpcz/rpc.h"

#include <algorithm>
#include <cstring>

namespace Orvane
{
using namespace VelkProtocolMessage;

// One mutex for the proxies together, guarding serverValue, lastSentValue and compareWithServer.
// Hold it only for the copy or comparison itself, since a slow holder stalls value access on the
// other proxies too.
std::recursive_mutex RemoteObject::sValueMutex;
// Guards valueText and valueTextStale. It is a shared mutex so that several threads can read a
// fresh text at once; see ConvertValueToText.
std::shared_mutex RemoteObject::sValueTextCacheMutex;
// Guards the child lists. Code that needs both this and an object mutex takes the object mutex
// first, as the destructor and InitializeFromDigest do; the opposite order could deadlock with
// them.
std::recursive_mutex RemoteObject::sRemoteObjectChildListMutex;
// Guards referenceCount and deleting. No other lock is taken while it is held, so references may
// be counted from code that already holds one of the other mutexes.
std::mutex RemoteObject::sReferenceCountMutex;
std::mutex RemoteObject::sListenersMutex;
std::set<Object*> RemoteObject::sObjectWaitingForListenerCleanup;
int RemoteObject::sNumActiveNotifications = 0;

namespace
{
// The wire knows two kinds of change, so an undo travels as an internal change, and a change type
// without a case of its own counts as a user action.
ObjectChangeType ToWire(Object::ChangeType changeType)
{
    switch(changeType)
    {
    case Object::UserEdit:
        return OBJECT_CHANGED_BY_USER_ACTION;
    case Object::UndoAction:
    case Object::Internal:
        return OBJECT_CHANGED_INTERNALLY;
    default:
        return OBJECT_CHANGED_BY_USER_ACTION;
    }
}

// Ids are unsigned in the proxies and signed on the wire. The cast keeps the bits, and the casts
// back on the receiving side restore the same id.
ObjectPath ById(uint64_t id)
{
    ObjectPath path;
    path.set_id((int64_t) id);
    return path;
}

Poco::UUID UuidFromBytes(const std::string& bytes)
{
    // A UUID travels as its 16 raw bytes. A field of another length, such as an empty one, gives
    // the null UUID, because copyFrom would read 16 bytes whatever the string holds.
    if(bytes.size() != 16)
        return Poco::UUID::null();
    Poco::UUID uuid;
    uuid.copyFrom(bytes.data());
    return uuid;
}

// Sends a request without waiting: the answer is never read, and the closure only frees the call.
template <class Send>
void SendWithoutWaiting(Client* client, Send&& send)
{
    ObjectService_Stub* service = client->GetObjectService();
    if(service == nullptr)
        return;
    // Allocated on the heap because this function returns before the call completes; the closure
    // needs it until then.
    rpcz::rpc* call = new rpcz::rpc;
    call->set_deadline_ms(client->GetRpcDeadline());
    try
    {
        send(*service, call, rpcz::new_callback(&Client::GenericRpcClosure, call));
    }
    catch(...)
    {
        // Whether the closure still runs is not known here: the call is left to it rather than freed twice.
    }
}

// A synchronous request: false when it raised.
template <class Call>
bool Ask(Client* client, Call&& call)
{
    ObjectService_Stub* service = client->GetObjectService();
    if(service == nullptr)
        return false;
    try
    {
        // Returning true says only that the request did not raise. The instrument's own verdict is
        // in the response, so callers for whom a refusal matters also compare result() with
        // RESULT_OK.
        call(*service, client->GetRpcDeadline());
        return true;
    }
    catch(...)
    {
        return false;
    }
}
} // namespace

// --- construction ---

RemoteObject::RemoteObject(Client* client) : client(client)
{
    // Only registers the proxy with the client; no request is sent and no digest is read here.
    client->AddLiveProxy(this);
}

// Sends a synchronous GetDigest, so construction can block until the RPC deadline. A failure does
// not raise: the object id ends as 0, and the caller finds out through IsInitialized.
RemoteObject::RemoteObject(Client* client, const uint64_t& id) : client(client)
{
    client->AddLiveProxy(this);
    Initialize(ById(id));
}

RemoteObject::RemoteObject(Client* client, const std::string& path) : client(client)
{
    client->AddLiveProxy(this);
    ObjectPath objectPath;
    objectPath.set_path(path);
    Initialize(objectPath);
}

// Takes a digest that was already fetched, so that no GetDigest request is sent for this proxy.
RemoteObject::RemoteObject(Client* client, const GetDigestResponse& digest) : client(client)
{
    client->AddLiveProxy(this);
    InitializeFromDigest(digest);
}

RemoteObject::~RemoteObject()
{
    client->RemoveLiveProxy(this);
    uint64_t registeredId = 0;
    {
        // The id is taken under the lock, but the listener is removed after the lock is released:
        // the removal waits for a running notification of this proxy, and that notification may
        // need the object mutex.
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        registeredId = listenerId;
        listenerId = 0;
    }
    // Also for a proxy deleted without its last release (a failed batch): no map or listener keeps it.
    client->RemoveServerMessageListener(registeredId, this);
    client->UnregisterObject(this);

    std::vector<ChildObject> oldChildren;
    boost::shared_ptr<RemoteParameterDescriptor> oldDescriptor;
    boost::intrusive_ptr<Object> oldParent;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        if(valueDescriptor)
            valueDescriptor->RemoveListener(this);
        {
            std::lock_guard<std::recursive_mutex> childLock(sRemoteObjectChildListMutex);
            // A child that someone else still holds outlives this proxy, so its parent link must
            // be cut here or it would point to freed memory.
            for(ChildObject& child : children)
                if(child.object)
                    SetParentOfChild(*child.object, nullptr);
            oldChildren.swap(children);
        }
        // A parent that holds this proxy keeps it alive, so a proxy being destroyed is in no parent's list;
        // only the link is cut.
        oldParent.swap(parentHolder);
        oldDescriptor.swap(valueDescriptor);
    }
    HandleObjectDestruction();
    // The references go last: releasing them may queue other proxies, which never deletes them here.
}

// Object id 0 is what marks a proxy as uninitialized. Name, children and descriptor stay as they
// are. The caller holds the object mutex.
void RemoteObject::MakeUninitialized()
{
    SetObjectID(0);
    valueEditable = false;
    storable = false;
    storageVersion = 0;
}

// Getters hand out these pointers after their lock is released, so a text must stay where it is
// even once the object is renamed. For that reason the old text remains in the set beside the new
// one. The caller holds the object mutex.
const char* RemoteObject::Intern(const std::string& text) const
{
    return internedTexts.insert(text).first->c_str();
}

void RemoteObject::Initialize(const ObjectPath& path)
{
    // Id 0, an empty path or a path message with neither set names no object. Then no request is
    // sent and the proxy's state stays as it was.
    const bool named = path.object_path_type_case() == ObjectPath::kId     ? path.id() != 0
                       : path.object_path_type_case() == ObjectPath::kPath ? !path.path().empty()
                                                                           : false;
    if(!named)
        return;
    GetDigestRequest request;
    *request.mutable_object_path() = path;
    GetDigestResponse response;
    const bool answered = Ask(client, [&](ObjectService_Stub& service, int deadline)
                              { service.GetDigest(request, &response, deadline); });
    if(answered && response.result() == RESULT_OK)
    {
        InitializeFromDigest(response);
        return;
    }
    // No usable digest came back, so a proxy that was filled before loses its id as well and no
    // longer counts as initialized.
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    MakeUninitialized();
}

// Serves both the first fill and a later refresh, so each step also has to let go of what an
// earlier digest left. A digest with id 0, or one whose value descriptor cannot be had, leaves the
// proxy uninitialized and returns before the listener is registered.
void RemoteObject::InitializeFromDigest(const GetDigestResponse& digest)
{
    std::vector<ChildObject> oldChildren; // released after the locks
    boost::shared_ptr<RemoteParameterDescriptor> oldDescriptor;
    // Locals are destroyed in reverse order, so this lock opens before oldDescriptor and
    // oldChildren drop their references. Declared above them, it would still be held while those
    // releases run.
    std::unique_lock<std::recursive_mutex> lock(objectMutex);

    SetObjectID((uint64_t) digest.object_id());
    if(digest.object_id() == 0)
    {
        MakeUninitialized();
        return;
    }
    {
        std::vector<ChildObject> newChildren;
        newChildren.reserve((size_t) digest.child_id_size());
        // The object itself or an ancestor as its own child would make proxies that hold each other forever.
        const auto& ancestors = digest.parent_id();
        // Entries start with an id and no proxy; InitializeChild makes the proxy later. Example:
        // object 7 with ancestors 3 and 1 and reported children 8, 3 and 9 gets the list 8, 9.
        for(const int64_t childId : digest.child_id())
            if(childId != digest.object_id() && std::find(ancestors.begin(), ancestors.end(), childId) == ancestors.end())
                newChildren.push_back({nullptr, childId});
        std::lock_guard<std::recursive_mutex> childLock(sRemoteObjectChildListMutex);
        // Only a link that still points here is cut. A child that has meanwhile been linked to
        // another parent keeps that link.
        for(ChildObject& child : children)
            if(child.object && child.object->Object::GetParentObject() == this)
                SetParentOfChild(*child.object, nullptr);
        oldChildren.swap(children);
        children.swap(newChildren);
    }
    ancestorIds.assign(digest.parent_id().begin(), digest.parent_id().end());

    ParameterValue value;
    bool textGiven = false;
    if(digest.has_value())
    {
        boost::shared_ptr<RemoteParameterDescriptor> descriptor =
            client->GetRemoteParameterDescriptor((uint64_t) digest.value_descriptor_id());
        if(!descriptor || !descriptor->IsInitialized())
        {
            MakeUninitialized();
            return;
        }
        // The listener moves only when the descriptor really changes, so a refresh that names the
        // same descriptor does not register this proxy with it a second time.
        if(descriptor != valueDescriptor)
        {
            if(valueDescriptor)
                valueDescriptor->RemoveListener(this);
            oldDescriptor = valueDescriptor;
            valueDescriptor = descriptor;
            valueDescriptor->AddListener(this);
        }
        // The wire carries the value in the instrument's form. The descriptor turns it into the
        // local form, and MakeSetValueRequest uses the opposite transformation on the way out.
        value.FromMessageValue(digest.value());
        value = descriptor->TransformFromRemote(value);
        if(!digest.value_as_text().empty())
        {
            std::unique_lock<std::shared_mutex> textLock(sValueTextCacheMutex);
            valueText = digest.value_as_text();
            valueTextStale = false;
        }
        textGiven = true;
    }
    else if(valueDescriptor)
    {
        // The object no longer has a value, so the proxy stops listening to the descriptor before
        // giving it up. Without a descriptor HasValue is false and the setters do nothing.
        valueDescriptor->RemoveListener(this);
        oldDescriptor.swap(valueDescriptor);
    }
    (void) textGiven;

    // Id 0 names no undo manager; the one from an earlier digest, if there was one, then stays.
    if(digest.undo_manager_id() != 0)
        undoManager = RemoteUndoManager::GetRemoteUndoManager(client, digest.undo_manager_id());

    valueEditable = digest.value_editable();
    storable = digest.is_storable();
    storageTypeName = Intern(digest.storage_type_name());
    childStorageTypeName = Intern(digest.child_storage_type_name());
    storageVersion = digest.storage_version();
    associatedDatabaseTypes.assign(digest.database_type().begin(), digest.database_type().end());
    // Ends the list with a 0, because GetAssociatedDatabaseTypes hands out a bare pointer without
    // a count. Types 4 and 9 are stored as 4, 9, 0, and an object without types has just the 0.
    associatedDatabaseTypes.push_back(0);
    databaseRowId = digest.database_row_id();
    copiedFromDatabaseRowId = digest.copied_from_database_row_id();
    copiedFromDatabaseUuid = UuidFromBytes(digest.copied_from_database_uuid());
    // A digest without object info keeps the info that is already here.
    if(digest.has_object_info())
        objectInfo = digest.object_info();
    name = Intern(digest.name());
    {
        std::lock_guard<std::recursive_mutex> valueLock(sValueMutex);
        serverValue = digest.has_value() ? value : ParameterValue();
    }
    SetEnabledFlag(digest.enabled());
    fullPath = digest.full_path();

    const uint64_t newId = (uint64_t) digest.object_id();
    // When the proxy now stands for a different id, the registration under the old id has to go,
    // or messages for the old object would still reach it.
    if(listenerId != newId)
    {
        if(listenerId != 0)
            client->RemoveServerMessageListener(listenerId, this);
        listenerId = newId;
    }
    // Done last, with the fields above already filled, because messages for this id can arrive on
    // another thread once the proxy is registered.
    client->AddServerMessageListener(newId, this);
}

// Drops the present children first, so that nothing of the old contents remains even when the
// digest request then fails. With object id 0, Initialize returns without a request.
void RemoteObject::InvalidateChildrenAndRefresh()
{
    RemoveChildObject(0, GetNumChildObjects());
    Initialize(ById(GetObjectID()));
}

// The same new child can be reported twice, by the answer to CreateChildObjectsAt and by the
// published child-added message. Whichever comes second finds the id in the list and gets false.
bool RemoteObject::AddChildUnique(int index, uint64_t id)
{
    // Checked before the child-list mutex is taken, since it locks the object mutex, which comes
    // first in the lock order.
    if(IsSelfOrAncestorId(id))
        return false;
    std::lock_guard<std::recursive_mutex> lock(sRemoteObjectChildListMutex);
    for(const ChildObject& child : children)
        if((uint64_t) child.id == id)
            return false;
    // An index inside the list inserts before that entry; another one appends. With three
    // children, index 1 puts the new child second, while 3, 7 and -1 put it at the end.
    if(index >= 0 && index < (int) children.size())
        children.insert(children.begin() + index, ChildObject{nullptr, (int64_t) id});
    else
        children.push_back(ChildObject{nullptr, (int64_t) id});
    return true;
}

// Goes by the parent links made so far, whereas IsSelfOrAncestorId goes by the ids the instrument
// named. The caller holds the child-list mutex, so that the links do not change during the walk.
bool RemoteObject::IsLinkedAncestorOrSelf(const RemoteObject* candidate) const
{
    // Bounded: the walk must end even should the links themselves go round.
    const Object* walked = this;
    for(int depth = 0; walked != nullptr && depth < 100000; ++depth)
    {
        if(walked == candidate)
            return true;
        // The qualified call reads the stored link and nothing more. The override in this class
        // would take object mutexes and might ask the client for a parent that is not linked yet.
        walked = walked->Object::GetParentObject();
    }
    return false;
}

// Compares with the ancestor ids of the last digest, so it can refuse an id before a proxy for it
// exists.
bool RemoteObject::IsSelfOrAncestorId(uint64_t id) const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    if(id == GetObjectID())
        return true;
    return std::any_of(ancestorIds.begin(), ancestorIds.end(),
                       [id](int64_t ancestor) { return (uint64_t) ancestor == id; });
}

void RemoteObject::ReleaseChildProxies()
{
    // Only the proxies are let go. The entries keep their ids, so child count and indexes stay the
    // same and InitializeChild can make a proxy again on demand.
    std::vector<boost::intrusive_ptr<RemoteObject>> released;
    {
        std::lock_guard<std::recursive_mutex> lock(sRemoteObjectChildListMutex);
        for(ChildObject& child : children)
            if(child.object)
            {
                if(child.object->Object::GetParentObject() == this)
                    SetParentOfChild(*child.object, nullptr);
                released.push_back(std::move(child.object));
                child.object.reset();
            }
    }
    // Released with no lock held: the last reference queues the child for deletion.
}

// Gives the place in the ancestor list, where 0 is the direct parent (the entry GetParentObject
// looks up). The result is -1 for an id that is not an ancestor.
int RemoteObject::GetIndexOfParentID(const uint64_t& id) const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    for(size_t i = 0; i < ancestorIds.size(); ++i)
        if((uint64_t) ancestorIds[i] == id)
            return (int) i;
    return -1;
}

std::vector<int64_t> RemoteObject::GetAncestorIds() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    // Returns a copy, so the caller can walk it without the lock while a refresh replaces the
    // list.
    return ancestorIds;
}

void RemoteObject::SetFullPath(const std::string& path)
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    fullPath = path;
}

// --- storage ---

const char* RemoteObject::GetStorageTypeName() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return storageTypeName;
}

int RemoteObject::GetStorageVersion() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return storageVersion;
}

const ObjectInfo* RemoteObject::GetObjectInfo() const
{
    return &objectInfo;
}

// Only asks the instrument to change the info. The local objectInfo is not touched here; it
// follows when the object-info-changed message arrives. The outcome of the request is not
// reported.
void RemoteObject::SetObjectInfo(const ObjectInfo& info)
{
    SetObjectInfoRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    *request.mutable_object_info() = info;
    SetObjectInfoResponse response;
    Ask(client,
        [&](ObjectService_Stub& service, int deadline) { service.SetObjectInfo(request, &response, deadline); });
}

bool RemoteObject::IsStorable() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return storable;
}

bool RemoteObject::ReadFromBuffer(const std::string& buffer)
{
    return ReadFromBufferByRpc(buffer, false);
}

bool RemoteObject::UndoableReadFromBuffer(const std::string& buffer)
{
    return ReadFromBufferByRpc(buffer, true);
}

// The instrument unpacks the bytes. Nothing in the proxy is changed from them here; what they
// alter comes back as published messages.
bool RemoteObject::ReadFromBufferByRpc(const std::string& bytes, bool undoable)
{
    ReadFromBufferRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_buffer(bytes);
    request.set_should_be_undoable(undoable);
    ReadFromBufferResponse response;
    return Ask(client, [&](ObjectService_Stub& service, int deadline)
               { service.ReadFromBuffer(request, &response, deadline); }) &&
           response.result() == RESULT_OK;
}

// The text behind buffer is replaced only on success. A null buffer is allowed and merely tells
// whether the instrument could serialize the object.
bool RemoteObject::WriteToBuffer(std::string* buffer) const
{
    WriteToBufferRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    WriteToBufferResponse response;
    if(!Ask(client,
            [&](ObjectService_Stub& service, int deadline) { service.WriteToBuffer(request, &response, deadline); }) ||
       response.result() != RESULT_OK)
        return false;
    if(buffer != nullptr)
        *buffer = response.buffer();
    return true;
}

void RemoteObject::WriteToCodedStream(CodedStreamOutput& output) const
{
    std::string bytes;
    // On a failure nothing at all is written to the stream, not even an empty message.
    if(WriteToBuffer(&bytes))
        output.WriteSizedMessage(bytes);
}

bool RemoteObject::ReadFromCodedStream(CodedStreamInput& input)
{
    // Expects one message with its size in front, the form WriteToCodedStream produces. The read
    // is not undoable.
    std::string bytes;
    unsigned size = 0;
    if(!input.ReadSizedMessage(&bytes, &size))
        return false;
    return ReadFromBufferByRpc(bytes, false);
}

std::string RemoteObject::DebugString() const
{
    DebugStringRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    DebugStringResponse response;
    if(!Ask(client,
            [&](ObjectService_Stub& service, int deadline) { service.DebugString(request, &response, deadline); }) ||
       response.result() != RESULT_OK)
        return {};
    return response.debug_string();
}

// False has several meanings: the settings differ from the defaults, the instrument refused, or
// the request failed.
bool RemoteObject::HasDefaultSettings() const
{
    HasDefaultSettingsRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    HasDefaultSettingsResponse response;
    return Ask(client, [&](ObjectService_Stub& service, int deadline)
               { service.HasDefaultSettings(request, &response, deadline); }) &&
           response.result() == RESULT_OK && response.has_default_settings();
}

bool RemoteObject::WriteAsDefaults() const
{
    WriteAsDefaultsRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    WriteAsDefaultsResponse response;
    return Ask(client, [&](ObjectService_Stub& service, int deadline)
               { service.WriteAsDefaults(request, &response, deadline); }) &&
           response.result() == RESULT_OK;
}

bool RemoteObject::RecallDefaultSettings()
{
    return RecallDefaultSettingsByRpc(false);
}

bool RemoteObject::UndoableRecallDefaultSettings()
{
    return RecallDefaultSettingsByRpc(true);
}

// True needs a stored set of defaults as well as a successful request, so false may simply mean
// that the object had none to recall.
bool RemoteObject::RecallDefaultSettingsByRpc(bool undoable)
{
    RecallDefaultSettingsRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_should_be_undoable(undoable);
    RecallDefaultSettingsResponse response;
    return Ask(client, [&](ObjectService_Stub& service, int deadline)
               { service.RecallDefaultSettings(request, &response, deadline); }) &&
           response.result() == RESULT_OK && response.had_default_settings();
}

// --- identity ---

bool RemoteObject::IsInitialized() const
{
    return GetObjectID() != 0 && client != nullptr;
}

void RemoteObject::SetNameInternal(const char* newName)
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    // A null name is stored as an empty one, so GetName does not turn null through a rename.
    name = Intern(newName != nullptr ? newName : "");
}

const char* RemoteObject::GetName() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    // The pointer stays usable after the lock is released and after a rename, because Intern keeps
    // the old text.
    return name;
}

std::string RemoteObject::GetFullPath() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return fullPath;
}

std::string RemoteObject::GetHumanReadableRelativeLocation(const Object* ancestor) const
{
    // Only the lengths of the two paths are compared, so the ancestor must really be one. With
    // base "Root" and path "Root|Chain|0|Gain" the rest is "Chain|0|Gain", which becomes Chain, 1
    // and Gain joined by the separator, provided that none of these parts is on the ignore list.
    const std::string base = ancestor != nullptr ? ancestor->GetFullPath() : std::string();
    const std::string path = GetFullPath();
    if(path.size() <= base.size())
        return {};
    // The extra 1 skips the '|' that follows the ancestor's path.
    const std::string rest = path.size() > base.size() + 1 ? path.substr(base.size() + 1) : std::string();
    std::string result;
    size_t start = 0;
    while(true)
    {
        const size_t end = rest.find('|', start);
        const std::string part = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if(!Object::ShouldIgnoreForHumanReadableLocation(part.c_str()))
        {
            const bool digits =
                !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
            // A part made only of digits is an index counted from 0 and is shown counted from 1,
            // so "0" becomes "1" and "15" becomes "16". The limit of 17 digits keeps stoll and the
            // addition within range; longer runs of digits are copied unchanged.
            if(digits && part.size() < 18)
                result += std::to_string(std::stoll(part) + 1);
            else
                result += part;
            result += Object::GetSeparatorForHumanReadableLocation();
        }
        if(end == std::string::npos)
            break;
        start = end + 1;
    }
    const std::string& separator = Object::GetSeparatorForHumanReadableLocation();
    // Each part that was kept added a separator after itself, so the last one is surplus. When
    // every part was ignored the result is empty, and the size test keeps the subtraction from
    // wrapping.
    if(result.size() >= separator.size())
        result.erase(result.size() - separator.size());
    return result;
}

// Undoes the counted hold on the parent that GetParentObject takes. When the parent also holds
// this proxy in its child list, the two keep each other alive until this holder is dropped.
void RemoteObject::ReleaseParentHolder()
{
    boost::intrusive_ptr<Object> released;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        if(!parentHolder)
            return;
        std::lock_guard<std::recursive_mutex> childLock(sRemoteObjectChildListMutex);
        // A parent that lists this proxy cuts the link when it goes; otherwise the link goes with the holder.
        const auto* parentProxy = dynamic_cast<const RemoteObject*>(parentHolder.get());
        const bool listed = parentProxy != nullptr &&
            std::any_of(parentProxy->children.begin(), parentProxy->children.end(),
                        [this](const ChildObject& entry) { return entry.object.get() == this; });
        if(!listed && Object::GetParentObject() == parentHolder.get())
            SetParentOfChild(*this, nullptr);
        released.swap(parentHolder);
    }
    // Released with no lock held: it may queue the parent for deletion.
}

Object* RemoteObject::GetParentObject() const
{
    // The stored link is used when there is one. Otherwise the nearest ancestor id is looked up
    // through the client, which may send a request. An object without ancestors gives null.
    int64_t parentId = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        Object* parent = Object::GetParentObject();
        if(parent != nullptr || ancestorIds.empty())
            return parent;
        parentId = ancestorIds.front();
    }
    // Looked up with the object mutex released: the client takes its object-map mutex first and then this
    // proxy's mutex (when it files the proxy), so holding it here would invert that order.
    boost::intrusive_ptr<Object> found = client->GetObjectInternal((uint64_t) parentId);
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    // Tested again because another thread may have linked a parent while the mutex was released;
    // that link then stays and the one found here is dropped.
    if(Object::GetParentObject() == nullptr && found)
    {
        // The link itself holds no reference, and a parent found this way need not list this
        // proxy. The holder keeps the parent alive for as long as the link points to it.
        parentHolder = found;
        SetParentOfChild(*const_cast<RemoteObject*>(this), found.get());
    }
    return Object::GetParentObject();
}

// --- database ---

const int32_t* RemoteObject::GetAssociatedDatabaseTypes() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return associatedDatabaseTypes.data();
}

Poco::UUID RemoteObject::GetDatabaseUuid() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    // The UUID has no field of its own; it is part of the object info, and the database-id message
    // updates it there.
    return UuidFromBytes(objectInfo.uuid());
}

int64_t RemoteObject::GetDatabaseRowId() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return databaseRowId;
}

Poco::UUID RemoteObject::GetCopiedFromDatabaseUuid() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return copiedFromDatabaseUuid;
}

int64_t RemoteObject::GetCopiedFromDatabaseRowId() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return copiedFromDatabaseRowId;
}

// Returns the row the instrument reports, or 0 after a failure or refusal. With a null newUuid the
// request carries no UUID field.
int64_t RemoteObject::WriteToDatabase(int64_t rowId, const Poco::UUID* newUuid)
{
    WriteToDatabaseRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_database_row_id(rowId);
    if(newUuid != nullptr)
    {
        char bytes[16];
        newUuid->copyTo(bytes);
        // The length is given explicitly because UUID bytes may contain zeros, at which a plain C
        // string would end.
        request.set_new_uuid(std::string(bytes, 16));
    }
    WriteToDatabaseResponse response;
    if(!Ask(client, [&](ObjectService_Stub& service, int deadline)
            { service.WriteToDatabase(request, &response, deadline); }) ||
       response.result() != RESULT_OK)
        return 0;
    return response.database_row_id();
}

bool RemoteObject::CopyFromDatabase(int64_t rowId, ChangeType changeType)
{
    CopyFromDatabaseRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_database_row_id(rowId);
    request.set_change_type(ToWire(changeType));
    CopyFromDatabaseResponse response;
    if(!Ask(client, [&](ObjectService_Stub& service, int deadline)
            { service.CopyFromDatabase(request, &response, deadline); }) ||
       response.result() != RESULT_OK)
        return false;
    // Only the object info is taken from the answer. The copied value and contents are not read
    // from it.
    if(response.has_object_info())
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        objectInfo = response.object_info();
    }
    return true;
}

// An object that is not an alias resolves to itself. For an alias the value is the id of its
// target, and null is returned when it points to nothing.
boost::intrusive_ptr<Object> RemoteObject::ResolveAlias()
{
    bool isAlias = false;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        isAlias = valueDescriptor && valueDescriptor->GetParameterType() == ParameterDescriptor::ObjectAlias;
    }
    if(!isAlias)
        return boost::intrusive_ptr<Object>(this);
    ParameterValue value;
    {
        std::lock_guard<std::recursive_mutex> valueLock(sValueMutex);
        value = serverValue;
    }
    // A value that is not a 64-bit integer, such as the default one before a value has come,
    // counts as id 0 and so as no target.
    const uint64_t target = value.GetType() == ParameterValue::Type::Int64 ? (uint64_t) value.GetInt64() : uint64_t(0);
    if(target == 0)
        return nullptr;
    return client->GetObjectInternal(target); // no lock held: see GetParentObject
}

// --- children ---

int RemoteObject::GetNumChildObjects() const
{
    std::lock_guard<std::recursive_mutex> lock(sRemoteObjectChildListMutex);
    return (int) children.size();
}

Object* RemoteObject::GetMutableChildObject(int index) const
{
    return InitializeChild(index); // the entry's proxy, made when first asked for
}

// Gives the proxy of the entry, making it on first use. Null stands for an index outside the list,
// an id that would close a ring, a lookup that gave no remote object, or a list that changed
// during the lookup.
RemoteObject* RemoteObject::InitializeChild(int index) const
{
    std::unique_lock<std::recursive_mutex> lock(sRemoteObjectChildListMutex);
    if(index < 0 || index >= (int) children.size())
        return nullptr;
    if(children[(size_t) index].object)
        return children[(size_t) index].object.get();
    // Remembered so that, after the lookup, the entry at this index can be recognized as still
    // being the same child.
    const int64_t childId = children[(size_t) index].id;
    // The lookup may send a request and takes the client's object-map mutex, which is held elsewhere while
    // proxies are built (and their child lists written): it runs with the child-list mutex released.
    lock.unlock();
    if(IsSelfOrAncestorId((uint64_t) childId))
        return nullptr;
    boost::intrusive_ptr<Object> found = client->GetObjectInternal((uint64_t) childId);
    boost::intrusive_ptr<RemoteObject> child(dynamic_cast<RemoteObject*>(found.get()));
    lock.lock();
    if(index >= (int) children.size() || children[(size_t) index].id != childId)
        return nullptr; // the list changed meanwhile
    // A child that is this proxy or holds it through the parents linked so far (ancestors the instrument did not
    // name as such) would hold itself.
    if(child && IsLinkedAncestorOrSelf(child.get()))
        return nullptr;
    ChildObject& entry = children[(size_t) index];
    // Another thread may have filled the entry during the lookup. Its proxy then stays, and the
    // entry's proxy is what both callers get.
    if(!entry.object && child)
    {
        entry.object = child;
        SetParentOfChild(*child, const_cast<RemoteObject*>(this));
    }
    return entry.object.get();
}

// The lookups by name and path run without the child-list mutex held around them: each step takes it briefly,
// and a child proxy made on the way is looked up through the client, whose object-map mutex is held elsewhere
// while child lists are written. A list changed meanwhile gives null, never a wrong index.
Object* RemoteObject::GetMutableChildObject(const char* childName) const
{
    return Object::GetMutableChildObject(childName);
}

Object* RemoteObject::GetMutableChildObjectByPath(const char* path) const
{
    return Object::GetMutableChildObjectByPath(path);
}

int RemoteObject::GetIndexOfChildObject(const Object* child) const
{
    return Object::GetIndexOfChildObject(child);
}

int RemoteObject::GetIndexOfChildObject(const char* childName) const
{
    return Object::GetIndexOfChildObject(childName);
}

Object* RemoteObject::GetChildObjectUnchecked(int index) const
{
    std::lock_guard<std::recursive_mutex> lock(sRemoteObjectChildListMutex);
    // Does not make a proxy: null means either an index outside the list or a child whose proxy
    // has not been asked for yet.
    return index >= 0 && index < (int) children.size() ? children[(size_t) index].object.get() : nullptr;
}

void RemoteObject::DoRemoveChildObject(int index, int count, bool)
{
    std::vector<ChildObject> removed;
    {
        // The child list is the child-list mutex's alone; the object mutex is not taken here, since the digest
        // code takes the two in the other order.
        std::lock_guard<std::recursive_mutex> childLock(sRemoteObjectChildListMutex);
        if(index < 0 || index >= (int) children.size() || count < 1)
            return;
        // The count is cut to what is left of the list. With 5 children, index 3 and count 10, end
        // is 3 + min(10, 2) = 5 and the last two go. Subtracting first also avoids an overflow of
        // index + count.
        const int end = index + std::min(count, (int) children.size() - index);
        removed.assign(std::make_move_iterator(children.begin() + index),
                       std::make_move_iterator(children.begin() + end));
        children.erase(children.begin() + index, children.begin() + end);
        for(ChildObject& child : removed)
            if(child.object && child.object->Object::GetParentObject() == this)
                SetParentOfChild(*child.object, nullptr);
    }
    // released after the erase, with no lock held
}

bool RemoteObject::HasDynamicChildren() const
{
    HasDynamicChildrenRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    HasDynamicChildrenResponse response;
    // The outcome is not looked at: after a failed request the response still has its default, so
    // the answer is false. CanCreateChild and CanCreateType work the same way.
    Ask(client,
        [&](ObjectService_Stub& service, int deadline) { service.HasDynamicChildren(request, &response, deadline); });
    return response.has_dynamic_children();
}

bool RemoteObject::CanCreateChild() const
{
    CanCreateChildRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    CanCreateChildResponse response;
    Ask(client,
        [&](ObjectService_Stub& service, int deadline) { service.CanCreateChildObject(request, &response, deadline); });
    return response.can_create_child();
}

const char* RemoteObject::GetChildStorageTypeName() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return childStorageTypeName;
}

bool RemoteObject::CanCreateType(const std::string& typeName) const
{
    CanCreateTypeRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_storage_type_name(typeName);
    CanCreateTypeResponse response;
    Ask(client,
        [&](ObjectService_Stub& service, int deadline) { service.CanCreateType(request, &response, deadline); });
    return response.can_create_type();
}

// Returns how many children the instrument reports, which is the number to rely on rather than the
// count asked for; 0 stands for a failure.
int RemoteObject::CreateChildObjectsAt(int index, int count, ChangeType changeType)
{
    CreateChildRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_change_type(ToWire(changeType));
    request.set_start_index(index);
    request.set_num_objects(count);
    CreateChildResponse response;
    if(!Ask(client, [&](ObjectService_Stub& service, int deadline)
            { service.CreateChildObject(request, &response, deadline); }) ||
       response.result() != RESULT_OK)
        return 0;
    // The ids are listed right away, so the caller can use the new indexes without waiting for the
    // published message. When that message comes, AddChildUnique drops the repeats.
    for(int k = 0; k < response.child_object_id_size(); ++k)
        AddChildUnique(response.start_index() + k, (uint64_t) response.child_object_id(k));
    return response.child_object_id_size();
}

// True means that the instrument agreed. The local list still has the children then; they leave it
// when the child-deleted message is handled.
bool RemoteObject::DeleteChildObjects(int index, int count, ChangeType changeType)
{
    DeleteChildRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_start_index(index);
    request.set_num_objects(count);
    request.set_change_type(ToWire(changeType));
    DeleteChildResponse response;
    return Ask(client, [&](ObjectService_Stub& service, int deadline)
               { service.DeleteChildObject(request, &response, deadline); }) &&
           response.result() == RESULT_OK;
}

void RemoteObject::RearrangeChildObjects(const std::vector<int>& order, ChangeType changeType)
{
    RearrangeChildRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    for(const int each : order)
        request.add_index(each);
    request.set_change_type(ToWire(changeType));
    // The local order does not change here but in HandleChildRearranged, once the instrument
    // publishes the new order. The response is null because nobody waits to read it.
    SendWithoutWaiting(client, [&](ObjectService_Stub& service, rpcz::rpc* call, rpcz::closure* done)
                       { service.RearrangeChildObject(request, nullptr, call, done); });
}

// --- references ---

void RemoteObject::AddObjectReference()
{
    // Counts without looking at deleting, so the caller must already be sure that the proxy is
    // alive. Code that merely found a pointer needs one of the Try variants.
    std::lock_guard<std::mutex> lock(sReferenceCountMutex);
    ++referenceCount;
}

// Refuses a proxy whose last reference is gone and which awaits deletion. A count of 0 is accepted
// as long as deleting is not set, so this can take the first reference to a new proxy.
bool RemoteObject::TryAddObjectReference()
{
    std::lock_guard<std::mutex> lock(sReferenceCountMutex);
    if(deleting)
        return false;
    ++referenceCount;
    return true;
}

// Also refuses a proxy that nobody holds yet. Taking and releasing a reference to one would bring
// the count back to 0 and queue it for deletion while it is still being built.
bool RemoteObject::TryAddReferenceToHeld()
{
    std::lock_guard<std::mutex> lock(sReferenceCountMutex);
    if(deleting || referenceCount == 0)
        return false;
    ++referenceCount;
    return true;
}

void RemoteObject::ReleaseObjectReference()
{
    {
        std::lock_guard<std::mutex> lock(sReferenceCountMutex);
        --referenceCount;
        // Only one thread gets past this test for a proxy: deleting is set under the same lock,
        // and from then on both Try functions refuse new references.
        if(referenceCount > 0 || deleting)
            return;
        deleting = true;
    }
    // Outside the count mutex: removing the listener waits for a notification of this proxy that is running on
    // the thread "Client", and that notification takes the count mutex.
    uint64_t registeredId = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(objectMutex);
        registeredId = listenerId;
    }
    client->RemoveServerMessageListener(registeredId, this);
    // Taken out of the client's object map before it is queued, so that a lookup by id does not
    // come upon a proxy that is about to be deleted.
    client->UnregisterObject(this);
    // Must stay the last statement: from here the client may delete the proxy, so no member may be
    // touched afterwards.
    client->DeleteObjectLater(this);
}

int RemoteObject::GetObjectReferenceCount() const
{
    std::lock_guard<std::mutex> lock(sReferenceCountMutex);
    // A snapshot: other threads may change the count as soon as the lock is released.
    return referenceCount;
}

// --- value ---

boost::shared_ptr<RemoteParameterDescriptor> RemoteObject::GetDescriptorProxy() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    // Returns a counted copy, so the descriptor stays alive for the caller even when a message
    // assigns another one in the meantime, and no lock is needed during a request.
    return valueDescriptor;
}

const ParameterDescriptor* RemoteObject::GetParameterDescriptor() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    if(valueDescriptor)
        return valueDescriptor.get();
    // Callers get a usable descriptor even for an object without a value, so they need not test
    // for null; HasValue tells the two cases apart.
    return &DummyParameterDescriptor::sInstance;
}

bool RemoteObject::HasValue() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return valueDescriptor != nullptr;
}

ParameterValue RemoteObject::GetValue() const
{
    std::lock_guard<std::recursive_mutex> lock(sValueMutex);
    // This is the last value heard from the instrument. Just after SetValue it is still the old
    // one, until the value-changed message arrives.
    return serverValue;
}

SetValueRequest RemoteObject::MakeSetValueRequest(const RemoteParameterDescriptor& descriptor,
                                                  const ParameterValue& value, ChangeType changeType) const
{
    SetValueRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    descriptor.TransformToRemote(value).ToMessageValue(request.mutable_value());
    request.set_change_type(ToWire(changeType));
    return request;
}

// Sends the value without waiting and leaves serverValue alone. Repeats of the value last asked
// for are dropped, which spares a request for each unchanged step of a control.
void RemoteObject::SetValue(const ParameterValue& value, ChangeType changeType)
{
    if(!IsInitialized())
        return;
    const boost::shared_ptr<RemoteParameterDescriptor> descriptor = GetDescriptorProxy();
    if(!descriptor)
        return; // an object without a value has nothing to set
    {
        std::lock_guard<std::recursive_mutex> lock(sValueMutex);
        // Example: serverValue is 5. Setting 7 is sent and remembered, and setting 7 again is
        // dropped. Setting 5 now is sent, although serverValue may still read 5, because the
        // comparison is with the 7 under way. Once the instrument publishes a value, serverValue
        // is the reference again.
        const ParameterValue& reference = compareWithServer ? serverValue : lastSentValue;
        if(reference == value)
            return;
        lastSentValue = value;
        compareWithServer = false;
    }
    const SetValueRequest request = MakeSetValueRequest(*descriptor, value, changeType);
    SendWithoutWaiting(client, [&](ObjectService_Stub& service, rpcz::rpc* call, rpcz::closure* done)
                       { service.SetValue(request, nullptr, call, done); });
}

// Sends even a value equal to the present one, since the caller wants the instrument's verdict. It
// still records the value, so that a SetValue of the same value right afterwards is dropped.
bool RemoteObject::SetValueAndWait(const ParameterValue& value, ChangeType changeType)
{
    if(!IsInitialized())
        return false;
    const boost::shared_ptr<RemoteParameterDescriptor> descriptor = GetDescriptorProxy();
    if(!descriptor)
        return false;
    {
        std::lock_guard<std::recursive_mutex> lock(sValueMutex);
        lastSentValue = value;
        compareWithServer = false;
    }
    const SetValueRequest request = MakeSetValueRequest(*descriptor, value, changeType);
    SetValueResponse response;
    return Ask(client,
               [&](ObjectService_Stub& service, int deadline) { service.SetValue(request, &response, deadline); }) &&
           response.result() == RESULT_OK;
}

void RemoteObject::SetValueByRelativeSteps(int steps, bool coarse, ChangeType changeType)
{
    if(!IsInitialized())
        return;
    // The instrument works out the resulting value, which is unknown here, so lastSentValue is
    // left as it was.
    SetValueByRelativeStepsRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    request.set_step(steps);
    request.set_coarse_change(coarse);
    request.set_change_type(ToWire(changeType));
    SendWithoutWaiting(client, [&](ObjectService_Stub& service, rpcz::rpc* call, rpcz::closure* done)
                       { service.SetValueByRelativeSteps(request, nullptr, call, done); });
}

void RemoteObject::SuggestValue(const ParameterValue& value)
{
    const boost::shared_ptr<RemoteParameterDescriptor> descriptor = GetDescriptorProxy();
    if(!IsInitialized() || !descriptor)
        return;
    // A suggestion is not an edit: it carries no change type and leaves lastSentValue and
    // compareWithServer alone.
    SuggestValueRequest request;
    *request.mutable_object_path() = ById(GetObjectID());
    descriptor->TransformToRemote(value).ToMessageValue(request.mutable_value());
    SendWithoutWaiting(client, [&](ObjectService_Stub& service, rpcz::rpc* call, rpcz::closure* done)
                       { service.SuggestValue(request, nullptr, call, done); });
}

bool RemoteObject::IsValueEditable() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return valueEditable;
}

void RemoteObject::CollectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets)
{
    client->CollectModulationTargets(GetObjectID(), targets);
}

// The cached text belongs to serverValue alone. Another value is converted by the descriptor each
// time and does not touch the cache.
std::string RemoteObject::ConvertValueToText(const ParameterValue& value) const
{
    const boost::shared_ptr<RemoteParameterDescriptor> descriptor = GetDescriptorProxy();
    if(!descriptor)
        return DummyParameterDescriptor::sInstance.ConvertValueToText(value);
    bool isServerValue = false;
    {
        std::lock_guard<std::recursive_mutex> lock(sValueMutex);
        isServerValue = serverValue == value;
    }
    // A parameter with its own list of strings takes the text from the descriptor even for the
    // current value, bypassing the cached one.
    const bool listedStrings =
        descriptor->GetParameterType() == ParameterDescriptor::StringList && !descriptor->GetStringList().empty();
    if(!isServerValue || listedStrings)
        return descriptor->ConvertValueToText(value);

    // Readers of a fresh text share the lock; a stale text is recomputed by one thread under the exclusive lock
    // (checked again there, another thread may have done it meanwhile).
    {
        std::shared_lock<std::shared_mutex> lock(sValueTextCacheMutex);
        if(!valueTextStale)
            return valueText;
    }
    std::unique_lock<std::shared_mutex> lock(sValueTextCacheMutex);
    if(valueTextStale)
    {
        valueText = descriptor->ConvertValueToText(value);
        valueTextStale = false;
    }
    return valueText;
}

UndoManagerBase* RemoteObject::GetUndoManager() const
{
    std::lock_guard<std::recursive_mutex> lock(objectMutex);
    return undoManager.get();
}

// Sets the local value and runs the base class steps around it, without sending a request.
// PreSetValue comes before the store and PostSetValue after it, both with the value mutex
// released.
void RemoteObject::SetValueInternal(ParameterValue& value, ChangeType changeType)
{
    Object::PreSetValue(value);
    {
        std::lock_guard<std::recursive_mutex> lock(sValueMutex);
        serverValue = value;
    }
    Object::PostSetValue(changeType);
}

void RemoteObject::SetParameterValueInternal(const ParameterValue& value)
{
    // Stores the value alone: no request, no PreSetValue and no PostSetValue, so nothing is
    // announced from here.
    std::lock_guard<std::recursive_mutex> lock(sValueMutex);
    serverValue = value;
}

// --- notification bookkeeping ---

void RemoteObject::AdjustNumActiveNotifications(int delta)
{
    sNumActiveNotifications += delta;
}

int RemoteObject::GetNumActiveNotifications() const
{
    return sNumActiveNotifications;
}

std::mutex& RemoteObject::GetListenersMutex() const
{
    return sListenersMutex;
}

std::set<Object*>& RemoteObject::GetObjectsWaitingForListenerCleanup() const
{
    return sObjectWaitingForListenerCleanup;
}

// --- notifications ---

void RemoteObject::ParameterDescriptorChanged(const ParameterDescriptor*)
{
    std::unique_lock<std::shared_mutex> lock(sValueTextCacheMutex);
    // Only marked: the text is worked out again when ConvertValueToText next needs it.
    valueTextStale = true;
}

// Handles two events. A different id at the index replaces the child there, and the same id means
// that the child's contents were exchanged, so its proxy is refreshed instead.
void RemoteObject::HandleChildChanged(int index, uint64_t newId)
{
    if(IsSelfOrAncestorId(newId))
        return;
    // Looked up before the child-list mutex is taken, for the reason given in InitializeChild. An
    // id for which no proxy can be had leaves the list as it was.
    boost::intrusive_ptr<Object> found = client->GetObjectInternal(newId);
    boost::intrusive_ptr<RemoteObject> newChild(dynamic_cast<RemoteObject*>(found.get()));
    if(!newChild)
        return;
    boost::intrusive_ptr<RemoteObject> oldChild;
    {
        std::lock_guard<std::recursive_mutex> lock(sRemoteObjectChildListMutex);
        if(index < 0 || index >= (int) children.size() || IsLinkedAncestorOrSelf(newChild.get()))
            return;
        ChildObject& entry = children[(size_t) index];
        if((uint64_t) entry.id != newId)
        {
            // This reference keeps the replaced child alive until the listeners have been told
            // about it below.
            oldChild = entry.object;
            if(oldChild && oldChild->Object::GetParentObject() == this)
                SetParentOfChild(*oldChild, nullptr);
            entry.object = newChild;
            entry.id = (int64_t) newId;
            SetParentOfChild(*newChild, this);
            // An empty newChild marks that the entry was replaced; one still set after the lock
            // means that the id was already there.
            newChild.reset();
        }
    }
    if(newChild)
    {
        // The same child again: its own contents were replaced.
        newChild->InvalidateChildrenAndRefresh();
        NotifyChildChanged(index, newChild.get());
        return;
    }
    // Listeners receive the child that was replaced, which is null when no proxy had been made for
    // it. They find the new one at the index.
    NotifyChildChanged(index, oldChild.get());
}

void RemoteObject::HandleChildRearranged(const ServerPublishMessage& message)
{
    const auto& order = message.object_child_rearranged().index();
    std::vector<ChildObject> dropped;
    {
        std::lock_guard<std::recursive_mutex> lock(sRemoteObjectChildListMutex);
        const size_t size = children.size();
        std::vector<ChildObject> rearranged(size);
        std::vector<bool> placed(size, false);
        // The i-th number is the new place of the child now at i. Children A, B, C with the order
        // 2, 0, 1 become B, C, A.
        for(size_t i = 0; i < size && i < (size_t) order.size(); ++i)
        {
            const int target = order.Get((int) i);
            // An index from outside the list, or one given twice, would lose or overwrite an entry.
            if(target < 0 || (size_t) target >= size || placed[(size_t) target])
                continue;
            rearranged[(size_t) target] = std::move(children[i]);
            placed[(size_t) target] = true;
        }
        // A moved entry has an empty object and is passed over. What is left are children that got
        // no place in the new list; their links are cut, and dropped keeps them alive until this
        // function ends, with the lock released.
        for(ChildObject& left : children)
            if(left.object)
            {
                if(left.object->Object::GetParentObject() == this)
                    SetParentOfChild(*left.object, nullptr);
                dropped.push_back(std::move(left));
            }
        children.swap(rearranged);
    }
    std::vector<int> notified(order.begin(), order.end());
    NotifyChildRearranged(notified);
}

// The cases that store state hold a mutex only for the store and call the listeners after
// releasing it, so a listener can read the new state or use the proxy without meeting a held lock.
void RemoteObject::ServerMessageReceived(const ServerPublishMessage& message)
{
    // No counted reference is taken here: a proxy that nobody holds yet (one being built on another thread)
    // would be queued for deletion by its release. Instead the client deletes no proxy while a notification
    // to it runs, and a release during the notification only queues it.
    switch(message.server_message_type_case())
    {
    case ServerPublishMessage::kObjectDeleted:
    {
        uint64_t registeredId = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(objectMutex);
            registeredId = listenerId;
            // Zeroed so that later code, such as the destructor, does not remove a registration
            // that is already gone.
            listenerId = 0;
        }
        client->RemoveServerMessageListener(registeredId, this);
        client->UnregisterObject(this);
        {
            std::lock_guard<std::recursive_mutex> lock(objectMutex);
            // Comes after the unregistering and before the notification, so listeners told of the
            // deletion already find IsInitialized false. The proxy itself lives on while someone
            // holds it.
            MakeUninitialized();
        }
        NotifyObjectDeleted();
        break;
    }
    case ServerPublishMessage::kObjectEnablementChanged:
        SetEnabledFlag(message.object_enablement_changed().enabled());
        NotifyObjectEnablementChanged();
        break;
    case ServerPublishMessage::kObjectRenamed:
        SetName(message.object_renamed().name().c_str());
        break;
    case ServerPublishMessage::kObjectValueChanged:
    {
        const boost::shared_ptr<RemoteParameterDescriptor> descriptor = GetDescriptorProxy();
        // Without a descriptor the value cannot be brought into the local form, so the message is
        // passed over.
        if(!descriptor)
            break;
        ParameterValue value;
        value.FromMessageValue(message.object_value_changed().value());
        value = descriptor->TransformFromRemote(value);
        {
            // The text is stored before PostSetValue runs, so that a listener that asks for the
            // text of the new value gets the one the instrument sent, without a conversion.
            std::unique_lock<std::shared_mutex> lock(sValueTextCacheMutex);
            valueText = message.object_value_changed().value_as_text();
            valueTextStale = false;
        }
        Object::PreSetValue(value);
        {
            std::lock_guard<std::recursive_mutex> lock(sValueMutex);
            serverValue = value;
        }
        // Reported as Internal whatever set it off, so listeners cannot tell from the type whether
        // the change began with this client's own SetValue.
        Object::PostSetValue(Internal);
        {
            std::lock_guard<std::recursive_mutex> lock(sValueMutex);
            // From now on SetValue compares with the published value. If 7 was sent and the
            // instrument settled on 6, another SetValue of 7 is sent again instead of being
            // dropped as a repeat.
            compareWithServer = true;
        }
        break;
    }
    case ServerPublishMessage::kObjectValueDescriptorReassigned:
    {
        {
            std::unique_lock<std::shared_mutex> lock(sValueTextCacheMutex);
            // The cached text was made for the old descriptor, so it has to be worked out again
            // even though the value is the same.
            valueTextStale = true;
        }
        boost::shared_ptr<RemoteParameterDescriptor> oldDescriptor;
        const boost::shared_ptr<RemoteParameterDescriptor> newDescriptor = client->GetRemoteParameterDescriptor(
            (uint64_t) message.object_value_descriptor_reassigned().value_descriptor_id());
        {
            std::lock_guard<std::recursive_mutex> lock(objectMutex);
            // The proxy leaves the old descriptor before it joins the new one. If the new one
            // could not be had, the object is without a value from here on.
            if(valueDescriptor)
                valueDescriptor->RemoveListener(this);
            oldDescriptor.swap(valueDescriptor);
            valueDescriptor = newDescriptor;
            if(valueDescriptor)
                valueDescriptor->AddListener(this);
        }
        NotifyObjectValueDescriptorReassigned();
        break; // the old descriptor goes last
    }
    case ServerPublishMessage::kObjectInfoChanged:
    {
        {
            std::lock_guard<std::recursive_mutex> lock(objectMutex);
            objectInfo = message.object_info_changed().info();
        }
        NotifyObjectInfoChanged();
        break;
    }
    case ServerPublishMessage::kObjectDatabaseIdChanged:
    {
        const auto& changed = message.object_database_id_changed();
        {
            std::lock_guard<std::recursive_mutex> lock(objectMutex);
            // Only the UUID inside the object info changes; the rest of the info stays.
            // GetDatabaseUuid reads it from there.
            objectInfo.set_uuid(changed.uuid());
            databaseRowId = changed.row_id();
            copiedFromDatabaseUuid = UuidFromBytes(changed.copied_from_uuid());
            copiedFromDatabaseRowId = changed.copied_from_row_id();
        }
        NotifyObjectDatabaseIdChanged();
        break;
    }
    case ServerPublishMessage::kObjectRecallStarted:
        NotifyObjectRecallStarted();
        break;
    case ServerPublishMessage::kObjectRecallCompleted:
        NotifyObjectRecallCompleted();
        break;
    case ServerPublishMessage::kObjectChildChanged:
        HandleChildChanged(message.object_child_changed().child_index(),
                           (uint64_t) message.object_child_changed().new_child_object_id());
        break;
    case ServerPublishMessage::kObjectChildAdded:
    {
        const auto& added = message.object_child_added();
        // Ids already listed by this client's own CreateChildObjectsAt are skipped, but the
        // listeners are told of the whole added range all the same.
        for(int k = 0; k < added.child_object_id_size(); ++k)
            AddChildUnique(added.start_index() + k, (uint64_t) added.child_object_id(k));
        NotifyChildAdded(added.start_index(), added.child_object_id_size());
        break;
    }
    case ServerPublishMessage::kObjectChildDeleted:
        // Also the place where children removed through this proxy's own DeleteChildObjects leave
        // the local list.
        RemoveChildObject(message.object_child_deleted().start_index(), message.object_child_deleted().num_objects());
        break;
    case ServerPublishMessage::kObjectChildRearranged:
        HandleChildRearranged(message);
        break;
    default:
        // A message without a type, or of a type not handled above, changes nothing.
        break;
    }
}

} // namespace Orvane
