#pragma once
#include "API/Client/ServerMessageListener.h"
#include "Object/Object.h"
#include "Parameter/ParameterDescriptor.h"
#include "Storage/ObjectInfo.pb.h"

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace VelkProtocolMessage
{
class GetDigestResponse;
class ObjectPath;
class SetValueRequest;
} // namespace VelkProtocolMessage

namespace Orvane
{
class Client;
class RemoteParameterDescriptor;
class RemoteUndoManager;

/** The client-side proxy of one object of the instrument's tree. It is an Object: its name, path, children,
    value and flags are a cache of the instrument object's digest, kept current by the publish stream, and every
    operation that queries or changes the instrument object is a request naming it by id. Proxies are made and
    cached by the client (one per id); children are made when first asked for.

    Any thread. Notifications arrive on the thread "Client" and the listeners hear them there. Values are guarded
    by sValueMutex, value texts by sValueTextCacheMutex, child lists by sRemoteObjectChildListMutex, the other
    cached fields by the proxy's objectMutex. A proxy whose last reference goes is unregistered and deleted later
    on the thread "Client" (or the closing thread), never inside a notification. Synchronous requests block for
    at most the client's deadline and never raise. */
class RemoteObject : public Object, private ServerMessageListener, private ParameterDescriptor::Listener
{
public:
    struct ChildObject
    {
        boost::intrusive_ptr<RemoteObject> object; // null until first asked for
        int64_t id = 0;
    };

    explicit RemoteObject(Client* client);
    RemoteObject(Client* client, const uint64_t& id);
    RemoteObject(Client* client, const std::string& path);
    RemoteObject(Client* client, const VelkProtocolMessage::GetDigestResponse& digest);
    ~RemoteObject() override;

    // Reads the digest of the object named by id or path; uninitialised when the instrument does not know it.
    void Initialize(const VelkProtocolMessage::ObjectPath& path);
    void InitializeFromDigest(const VelkProtocolMessage::GetDigestResponse& digest);
    // Drops the children (the listeners hear of it) and reads the digest again.
    void InvalidateChildrenAndRefresh();
    /** Enters a child id at index (appended outside the list) unless it is a child already; false then, and for
        the proxy's own id or an ancestor's, which would make proxies hold each other. */
    bool AddChildUnique(int index, uint64_t id);
    /** Makes the proxy of the child entered at index unless it has one: looked up by the child's id, stored in the
        entry and given this proxy as its parent. Returns the entry's proxy; null out of range, when the instrument
        does not know the id, when the child would hold this proxy, or when the list changed meanwhile. */
    RemoteObject* InitializeChild(int index) const;
    // Whether the id is this object's or one of its ancestors': never a child.
    bool IsSelfOrAncestorId(uint64_t id) const;
    // Lets go of the child proxies it made (their ids stay), so that no proxy is held through this one.
    void ReleaseChildProxies();
    // The position of an ancestor's id in the ancestor list (0: the parent); -1 when absent.
    int GetIndexOfParentID(const uint64_t& id) const;
    std::vector<int64_t> GetAncestorIds() const;
    void SetFullPath(const std::string& path);
    ServerMessageListener* AsMessageListener() { return this; }
    /** Adds a reference unless the last one went already (the proxy is queued for deletion). */
    bool TryAddObjectReference();
    /** Adds a reference only when another is held already: a proxy still being made (no reference yet) is left
        alone. */
    bool TryAddReferenceToHeld();
    /** Lets go of the parent this proxy looked up. A looked-up parent that lists this proxy holds it in turn, so
        the pair keeps itself alive until one side lets go; the client does so for every proxy it forgets. */
    void ReleaseParentHolder();
    bool ReadFromBufferByRpc(const std::string& bytes, bool undoable);
    bool RecallDefaultSettingsByRpc(bool undoable);
    VelkProtocolMessage::SetValueRequest MakeSetValueRequest(const RemoteParameterDescriptor& descriptor,
                                                             const ParameterValue& value, ChangeType changeType) const;

    // StorableObjectBase
    const char* GetStorageTypeName() const override;
    int GetStorageVersion() const override;
    const VelkProtocolMessage::ObjectInfo* GetObjectInfo() const override;
    void SetObjectInfo(const VelkProtocolMessage::ObjectInfo& info) override;
    bool IsStorable() const override;
    bool ReadFromBuffer(const std::string& buffer) override;
    bool WriteToBuffer(std::string* buffer) const override;
    void WriteToCodedStream(CodedStreamOutput& output) const override;
    bool ReadFromCodedStream(CodedStreamInput& input) override;
    std::string DebugString() const override;
    bool HasDefaultSettings() const override;
    bool WriteAsDefaults() const override;
    bool RecallDefaultSettings() override;

    // Object
    bool IsInitialized() const override;
    void SetNameInternal(const char* name) override;
    const char* GetName() const override;
    std::string GetFullPath() const override;
    std::string GetHumanReadableRelativeLocation(const Object* ancestor) const override;
    Object* GetParentObject() const override;
    const int32_t* GetAssociatedDatabaseTypes() const override;
    Poco::UUID GetDatabaseUuid() const override;
    int64_t GetDatabaseRowId() const override;
    Poco::UUID GetCopiedFromDatabaseUuid() const override;
    int64_t GetCopiedFromDatabaseRowId() const override;
    int64_t WriteToDatabase(int64_t rowId, const Poco::UUID* newUuid) override;
    bool CopyFromDatabase(int64_t rowId, ChangeType changeType) override;
    boost::intrusive_ptr<Object> ResolveAlias() override;
    int GetNumChildObjects() const override;
    Object* GetMutableChildObject(int index) const override;
    Object* GetMutableChildObject(const char* name) const override;
    Object* GetMutableChildObjectByPath(const char* path) const override;
    int GetIndexOfChildObject(const Object* child) const override;
    int GetIndexOfChildObject(const char* name) const override;
    bool HasDynamicChildren() const override;
    bool CanCreateChild() const override;
    const char* GetChildStorageTypeName() const override;
    bool CanCreateType(const std::string& storageTypeName) const override;
    int CreateChildObjectsAt(int index, int count, ChangeType changeType) override;
    bool DeleteChildObjects(int index, int count, ChangeType changeType) override;
    void RearrangeChildObjects(const std::vector<int>& order, ChangeType changeType) override;
    void AddObjectReference() override;
    void ReleaseObjectReference() override;
    int GetObjectReferenceCount() const override;
    const ParameterDescriptor* GetParameterDescriptor() const override;
    bool HasValue() const override;
    ParameterValue GetValue() const override;
    void SetValue(const ParameterValue& value, ChangeType changeType) override;
    // As SetValue, but returns once the instrument has answered: a later request on another service then
    // follows the change. False when the request failed or was refused.
    bool SetValueAndWait(const ParameterValue& value, ChangeType changeType);
    void SetValueByRelativeSteps(int steps, bool coarse, ChangeType changeType) override;
    void SuggestValue(const ParameterValue& value) override;
    bool IsValueEditable() const override;
    bool UndoableReadFromBuffer(const std::string& buffer) override;
    bool UndoableRecallDefaultSettings() override;
    void CollectModulationTargets(std::vector<boost::intrusive_ptr<Object>>& targets) override;
    std::string ConvertValueToText(const ParameterValue& value) const override;
    UndoManagerBase* GetUndoManager() const override;
    void SetValueInternal(ParameterValue& value, ChangeType changeType) override;
    void SetParameterValueInternal(const ParameterValue& value) override;
    Object* GetChildObjectUnchecked(int index) const override;
    void DoRemoveChildObject(int index, int count, bool deleteObjects) override;
    void AdjustNumActiveNotifications(int delta) override;
    int GetNumActiveNotifications() const override;
    Object::Listener* GetGlobalListener() const override { return nullptr; }
    std::mutex& GetListenersMutex() const override;
    std::set<Object*>& GetObjectsWaitingForListenerCleanup() const override;

private:
    void ServerMessageReceived(const VelkProtocolMessage::ServerPublishMessage& message) override;
    void ParameterDescriptorChanged(const ParameterDescriptor* descriptor) override;

    void MakeUninitialized();                          // objectMutex held
    const char* Intern(const std::string& text) const; // objectMutex held
    boost::shared_ptr<RemoteParameterDescriptor> GetDescriptorProxy() const;
    void HandleChildChanged(int index, uint64_t newId);
    // Whether the proxy is this one or reached by its parent links. Child-list mutex held.
    bool IsLinkedAncestorOrSelf(const RemoteObject* candidate) const;
    void HandleChildRearranged(const VelkProtocolMessage::ServerPublishMessage& message);

    Client* const client;

    // Digest fields; written under objectMutex.
    mutable std::recursive_mutex objectMutex;
    const char* name = "";
    std::string fullPath;
    bool storable = false;
    const char* storageTypeName = "";
    int32_t storageVersion = 0;
    const char* childStorageTypeName = "";
    VelkProtocolMessage::ObjectInfo objectInfo;
    int64_t databaseRowId = 0;
    int64_t copiedFromDatabaseRowId = 0;
    Poco::UUID copiedFromDatabaseUuid;
    std::vector<int32_t> associatedDatabaseTypes{0};
    boost::shared_ptr<RemoteParameterDescriptor> valueDescriptor;
    boost::shared_ptr<RemoteUndoManager> undoManager;
    bool valueEditable = false;
    std::vector<int64_t> ancestorIds;
    uint64_t listenerId = 0; // the id this proxy listens under
    mutable boost::intrusive_ptr<Object> parentHolder;
    mutable std::set<std::string> internedTexts; // every name handed out, so that the pointers stay valid

    // Guarded by sValueMutex.
    ParameterValue serverValue;
    ParameterValue lastSentValue;
    bool compareWithServer = true;

    // Guarded by sValueTextCacheMutex.
    mutable std::string valueText;
    mutable bool valueTextStale = true;

    // Guarded by sReferenceCountMutex.
    int referenceCount = 0;
    bool deleting = false;

    // Guarded by sRemoteObjectChildListMutex.
    mutable std::vector<ChildObject> children;

    static std::recursive_mutex sValueMutex;
    static std::shared_mutex sValueTextCacheMutex;
    static std::recursive_mutex sRemoteObjectChildListMutex;
    static std::mutex sReferenceCountMutex;
    static std::mutex sListenersMutex;
    static std::set<Object*> sObjectWaitingForListenerCleanup;
    static int sNumActiveNotifications;
};

} // namespace Orvane
