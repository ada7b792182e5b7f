/*
 * Answers questions about one parameter of the instrument (range, type, texts, valid values,
 * groups) from a cached digest, and asks the instrument over RPC for what the cache cannot answer.
 * The constructors register for server messages and load a digest through InitializeFromDigest; a
 * change message later runs Refresh, which loads a new one, and then tells the listeners. When the
 * client supplies a remapping, callers see its local shape, and values are transformed on the way
 * to and from the instrument. The description is guarded by descriptionMutex, lazily fetched
 * objects by lazyMutex, and the valid-value and group lists by two static mutexes. RPC failures
 * come back as false, zero, null, an empty value or the text "Invalid" rather than as exceptions.
 */
#include "API/Client/RemoteParameterDescriptor.h"

#include "API/Client/Client.h"
#include "API/Client/ParameterDescriptorRemapping.h"
#include "API/Message/ParameterDescriptorMessages.rpcz.h"
#include "API/Message/ServerMessages.pb.h"
#include "Parameter/ParameterControlTaper.h"
#include "Parameter/ParameterTextConverter.h"

namespace Orvane
{
using namespace VelkProtocolMessage;

// The two list mutexes are static, so all descriptor proxies share them. They are held just long
// enough to read, copy or replace a list, not across a request, since one slow call would
// otherwise hold up every other descriptor.
std::mutex RemoteParameterDescriptor::sValidValueListMutex;
std::mutex RemoteParameterDescriptor::sValueGroupListMutex;

namespace
{
// Reads an integer without first requiring the right type: a value that holds anything other than
// an Int32 counts as 0 instead of reaching GetInt32.
int Int32Or0(const ParameterValue& value)
{
    return value.GetType() == ParameterValue::Type::Int32 ? value.GetInt32() : 0;
}
} // namespace

// Registers as a listener before asking for the digest, so a change published between the two
// steps still reaches ServerMessageReceived. The result of Refresh is ignored: when the request
// fails the proxy exists all the same, and callers learn of it through IsInitialized.
RemoteParameterDescriptor::RemoteParameterDescriptor(Client* client, uint64_t descriptorId) : client(client)
{
    id = descriptorId;
    name = storage.GetName();
    client->AddServerMessageListener(descriptorId, this);
    Refresh();
}

// Takes a digest the caller already has, which saves the request made by the other constructor;
// registration still comes before the digest is applied.
RemoteParameterDescriptor::RemoteParameterDescriptor(Client* client, uint64_t descriptorId,
                                                     const GetParameterDescriptorDigestResponse& digest)
    : client(client)
{
    id = descriptorId;
    name = storage.GetName();
    client->AddServerMessageListener(descriptorId, this);
    InitializeFromDigest(digest);
}

// Takes the proxy out of the client's map first, so that a lookup by id no longer finds it, and
// then stops the server messages.
RemoteParameterDescriptor::~RemoteParameterDescriptor()
{
    client->RemoveRemoteParameterDescriptorFromMap(id);
    client->RemoveServerMessageListener(id, this);
    // The held objects are moved into locals under lazyMutex and let go after it is released.
    // RemoveListener also runs without the mutex, because ObjectDeleted, which the root calls on
    // this listener, takes it.
    boost::intrusive_ptr<Object> root;
    std::map<int32_t, boost::intrusive_ptr<Object>> sources;
    {
        std::lock_guard<std::mutex> lock(lazyMutex);
        root.swap(associatedRootObject);
        sources.swap(modulationSources);
    }
    if(root)
        root->RemoveListener(this);
}

bool RemoteParameterDescriptor::IsInitialized() const
{
    return initialized.load();
}

// Blocks for at most the client's RPC deadline. A missing service, an exception or a result other
// than RESULT_OK returns false before any field is touched, so the earlier description stays in
// use.
bool RemoteParameterDescriptor::Refresh()
{
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return false;
        GetParameterDescriptorDigestRequest request;
        request.set_value_descriptor_id((int64_t) id);
        GetParameterDescriptorDigestResponse response;
        service->GetDigest(request, &response, client->GetRpcDeadline());
        if(response.result() != RESULT_OK)
            return false;
        InitializeFromDigest(response);
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

// Replaces the cached description in three separately locked steps: the description, the value
// groups and the valid values. A reader on another thread can therefore see the new description
// beside the old lists for a moment.
void RemoteParameterDescriptor::InitializeFromDigest(const GetParameterDescriptorDigestResponse& digest)
{
    // The remapping is looked up without the description lock: the client takes its own locks for it.
    const boost::shared_ptr<const ParameterDescriptorRemapping> newRemapping =
        client->GetParameterDescriptorRemapping(digest.value_descriptor().name());
    // The taper is built before the lock is taken, which keeps readers waiting only for the
    // assignments. A digest without a taper leaves the earlier one in place.
    boost::shared_ptr<ParameterControlTaper> newTaper;
    if(digest.has_value_descriptor() && digest.value_descriptor().has_control_taper())
        newTaper = ParameterControlTaper::CreateAndRecall(digest.value_descriptor().control_taper());
    {
        // Exclusive, because the getters read these fields under a shared lock; storage, string
        // list and remapping change together, so a transform cannot pair a new storage with an old
        // remapping.
        std::unique_lock<std::shared_mutex> lock(descriptionMutex);
        storage.Recall(digest.value_descriptor());
        // Interned so that the pointer does not depend on the text inside storage, which the next
        // digest overwrites.
        name = Intern(storage.GetName());
        if(storage.GetParameterType() == StringList)
            stringList.assign(digest.string_list_value().begin(), digest.string_list_value().end());
        const int numTypes = digest.associated_database_type_size();
        if(numTypes > 0)
        {
            // The array ends with a 0 that tells readers where to stop, hence the extra element:
            // types 3 and 7 are stored as 3, 7, 0. A digest that lists no types leaves the earlier
            // array in place.
            std::unique_ptr<int32_t[]> types(new int32_t[(size_t) numTypes + 1]);
            for(int i = 0; i < numTypes; ++i)
                types[i] = digest.associated_database_type(i);
            types[numTypes] = 0;
            // The old array is retired rather than freed, since GetAssociatedDatabaseTypes hands
            // out raw pointers to it.
            if(associatedDatabaseTypes)
                retiredDatabaseTypes.push_back(std::move(associatedDatabaseTypes));
            associatedDatabaseTypes = std::move(types);
        }
        associatedRootObjectId = digest.associated_root_object_id();
        remapping = newRemapping;
        if(digest.has_value_descriptor() && digest.value_descriptor().has_control_taper())
            controlTaper = newTaper;
    }
    {
        // An empty list in the digest is taken as "not sent", not as "no groups": the flag goes
        // down and GetValueGroupForParameterValue asks the instrument instead.
        std::lock_guard<std::mutex> lock(sValueGroupListMutex);
        if(digest.value_group_size() > 0)
        {
            valueGroups.assign(digest.value_group().begin(), digest.value_group().end());
            valueGroupsCached = true;
        }
        else
            valueGroupsCached = false;
    }
    {
        // The messages are converted before the lock is taken, and the swap leaves the old list in
        // the local vector. As with the groups, an empty list means that IsValidValue and
        // GetValidValues have to ask.
        std::vector<ParameterValue> values;
        values.reserve((size_t) digest.valid_value_size());
        for(const Value& each : digest.valid_value())
        {
            ParameterValue value;
            value.FromMessageValue(each);
            values.push_back(value);
        }
        std::lock_guard<std::mutex> lock(sValidValueListMutex);
        if(!values.empty())
        {
            validValues.swap(values);
            validValuesCached = true;
        }
        else
            validValuesCached = false;
    }
    // Set last, so that a thread which sees IsInitialized return true finds the whole digest in
    // place.
    initialized.store(true);
}

// Returns a pointer that stays valid for as long as internedTexts keeps the entry: a set does not
// move its elements when others are added, and a repeated text yields the pointer already handed
// out. It may insert, so callers need descriptionMutex exclusively, even from const methods.
const char* RemoteParameterDescriptor::Intern(const std::string& text) const
{
    return internedTexts.insert(text).first->c_str();
}

// Returns a shared pointer, so the caller can go on using the remapping after a new digest has
// replaced it here.
boost::shared_ptr<const ParameterDescriptorRemapping> RemoteParameterDescriptor::GetRemapping() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping;
}

// Turns an instrument value into the one callers see; without a remapping the value passes through
// unchanged. It takes descriptionMutex itself, so it must not be called with that lock held:
// std::shared_mutex does not allow a thread to lock it twice.
ParameterValue RemoteParameterDescriptor::TransformFromRemote(const ParameterValue& value) const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->TransformValueFromRemote(storage, value) : value;
}

// The opposite direction, used before a value is compared with the cached lists or sent in a
// request. The same rule about the lock applies.
ParameterValue RemoteParameterDescriptor::TransformToRemote(const ParameterValue& value) const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->TransformValueToRemote(storage, value) : value;
}

std::vector<std::string> RemoteParameterDescriptor::GetStringList() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return stringList;
}

// With a remapping the result is always an Int32, and a local minimum of another type becomes 0.
// Without one, the instrument's own minimum is returned in whatever type it has.
ParameterValue RemoteParameterDescriptor::GetMinValueAsParameterValue() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    if(remapping)
        return ParameterValue::Int32(Int32Or0(remapping->GetLocalShape().GetMinValueAsParameterValue()));
    return storage.GetMinValueAsParameterValue();
}

ParameterValue RemoteParameterDescriptor::GetMaxValueAsParameterValue() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    if(remapping)
        return ParameterValue::Int32(Int32Or0(remapping->GetLocalShape().GetMaxValueAsParameterValue()));
    return storage.GetMaxValueAsParameterValue();
}

int RemoteParameterDescriptor::GetMinValue() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->GetLocalShape().GetMinValue() : storage.GetMinValue();
}

int RemoteParameterDescriptor::GetMaxValue() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->GetLocalShape().GetMaxValue() : storage.GetMaxValue();
}

void RemoteParameterDescriptor::ClipValue(ParameterValue&) const {}

bool RemoteParameterDescriptor::AllowUndo() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->GetLocalShape().AllowUndo() : storage.AllowUndo();
}

ParameterDescriptor::ParameterType RemoteParameterDescriptor::GetParameterType() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->GetLocalShape().GetParameterType() : storage.GetParameterType();
}

bool RemoteParameterDescriptor::CanModulate() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->GetLocalShape().CanModulate() : storage.CanModulate();
}

int RemoteParameterDescriptor::GetMaxTextLength() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->GetLocalShape().GetMaxTextLength() : storage.GetMaxTextLength();
}

std::string RemoteParameterDescriptor::GetUnitText() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? remapping->GetLocalShape().GetUnitText() : storage.GetUnitText();
}

// Null under a remapping, even when the digest brought a taper: that taper belongs to the
// instrument's range, not to the local one.
const ParameterControlTaper* RemoteParameterDescriptor::GetControlTaper() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return remapping ? nullptr : controlTaper.get();
}

// Counts the groups described in storage, with or without a remapping, unlike the range getters
// above.
int RemoteParameterDescriptor::GetNumValueGroups() const
{
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return storage.GetNumValueGroups();
}

// Needs the exclusive lock although it only looks up a name, because Intern may add to the set of
// texts.
const char* RemoteParameterDescriptor::GetValueGroupName(int index) const
{
    std::unique_lock<std::shared_mutex> lock(descriptionMutex);
    return Intern(storage.GetValueGroupName(index));
}

const int32_t* RemoteParameterDescriptor::GetAssociatedDatabaseTypes() const
{
    // A replaced array is kept until the proxy goes, so a pointer handed out earlier stays readable.
    std::shared_lock<std::shared_mutex> lock(descriptionMutex);
    return associatedDatabaseTypes.get();
}

// The cached list holds instrument values, so the value is transformed before the comparison. A
// cached list settles the answer both ways; the instrument is asked only when there is none, and a
// failed request counts as not valid.
bool RemoteParameterDescriptor::IsValidValue(const ParameterValue& value) const
{
    const ParameterValue remote = TransformToRemote(value);
    {
        std::lock_guard<std::mutex> lock(sValidValueListMutex);
        if(validValuesCached)
        {
            for(const ParameterValue& each : validValues)
                if(each == remote)
                    return true;
            return false;
        }
    }
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return false;
        IsValidValueRequest request;
        request.set_value_descriptor_id((int64_t) id);
        remote.ToMessageValue(request.mutable_value());
        IsValidValueResponse response;
        service->IsValidValue(request, &response, client->GetRpcDeadline());
        return response.result() == RESULT_OK && response.is_valid();
    }
    catch(const std::exception&)
    {
        return false;
    }
}

// Returns the cached list or fetches it once. On failure it returns false and leaves the caller's
// vector untouched.
bool RemoteParameterDescriptor::GetValidValues(std::vector<ParameterValue>& values) const
{
    {
        std::lock_guard<std::mutex> lock(sValidValueListMutex);
        if(validValuesCached)
        {
            values = validValues;
            return true;
        }
    }
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return false;
        GetValidValuesRequest request;
        request.set_value_descriptor_id((int64_t) id);
        GetValidValuesResponse response;
        service->GetValidValues(request, &response, client->GetRpcDeadline());
        if(response.result() != RESULT_OK)
            return false;
        std::vector<ParameterValue> received;
        received.reserve((size_t) response.valid_value_size());
        for(const Value& each : response.valid_value())
        {
            ParameterValue value;
            value.FromMessageValue(each);
            received.push_back(value);
        }
        // The lock is taken again only after the answer has arrived. Two threads may both have
        // asked by then; the later one simply overwrites the list. An empty answer is cached too,
        // so it is not asked for again.
        std::lock_guard<std::mutex> lock(sValidValueListMutex);
        validValues = received;
        validValuesCached = true;
        values = received;
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

int RemoteParameterDescriptor::GetValueGroupForParameterValue(const ParameterValue& value) const
{
    const ParameterValue remote = TransformToRemote(value);
    {
        std::lock_guard<std::mutex> lock(sValueGroupListMutex);
        if(valueGroupsCached)
        {
            // The transformed value itself is the index: with cached groups 0, 0, 1 the value 2
            // gives group 1, while 3 or a negative value lies outside the list and gives 0.
            const int index = Int32Or0(remote);
            return index >= 0 && index < (int) valueGroups.size() ? valueGroups[(size_t) index] : 0;
        }
    }
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return 0;
        GetValueGroupRequest request;
        request.set_value_descriptor_id((int64_t) id);
        remote.ToMessageValue(request.mutable_value());
        GetValueGroupResponse response;
        service->GetValueGroup(request, &response, client->GetRpcDeadline());
        return response.result() == RESULT_OK ? response.value_group() : 0;
    }
    catch(const std::exception&)
    {
        return 0;
    }
}

// Tries the cheapest source first: the remapping's own converter, then the cached string list,
// then the instrument.
std::string RemoteParameterDescriptor::ConvertValueToText(const ParameterValue& value) const
{
    ParameterValue remote;
    {
        std::shared_lock<std::shared_mutex> lock(descriptionMutex);
        // The converter works on local values, so it gets the value before any transformation.
        if(remapping && remapping->GetTextConverter() != nullptr)
            return remapping->GetTextConverter()->ConvertValueToText(Int32Or0(value));
        // Transformed in place rather than through TransformToRemote, which would lock
        // descriptionMutex a second time on this thread.
        remote = remapping ? remapping->TransformValueToRemote(storage, value) : value;
        if(storage.GetParameterType() == StringList)
        {
            // The list starts at the minimum value, so with a minimum of 1 the value 3 picks entry
            // 2, the third text. The subtraction is done in 64 bits because 2147483647 minus -1
            // would overflow an int. An index outside the list falls through to the request below,
            // made after the lock is released.
            const int64_t index =
                (int64_t) Int32Or0(remote) - (int64_t) Int32Or0(storage.GetMinValueAsParameterValue());
            if(index >= 0 && index < (int64_t) stringList.size())
                return stringList[(size_t) index];
        }
    }
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return "Invalid";
        ConvertValueToTextRequest request;
        request.set_value_descriptor_id((int64_t) id);
        remote.ToMessageValue(request.mutable_value());
        ConvertValueToTextResponse response;
        service->ConvertValueToText(request, &response, client->GetRpcDeadline());
        return response.result() == RESULT_OK ? response.text() : std::string("Invalid");
    }
    catch(const std::exception&)
    {
        return "Invalid";
    }
}

// The remapping's converter already yields a local value, which is returned as it is; an answer
// from the instrument has to go through TransformFromRemote first. Failure gives a
// default-constructed value.
ParameterValue RemoteParameterDescriptor::ConvertTextToValue(const std::string& text) const
{
    {
        std::shared_lock<std::shared_mutex> lock(descriptionMutex);
        if(remapping && remapping->GetTextConverter() != nullptr)
            return ParameterValue::Int32(remapping->GetTextConverter()->ConvertTextToValue(text));
    }
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return ParameterValue();
        ConvertTextToValueRequest request;
        request.set_value_descriptor_id((int64_t) id);
        request.set_text(text);
        ConvertTextToValueResponse response;
        service->ConvertTextToValue(request, &response, client->GetRpcDeadline());
        if(response.result() != RESULT_OK)
            return ParameterValue();
        ParameterValue value;
        value.FromMessageValue(response.value());
        return TransformFromRemote(value);
    }
    catch(const std::exception&)
    {
        return ParameterValue();
    }
}

// Shared request path of the two storage conversions: fills in the descriptor id, makes the call
// and folds a missing service, an exception from the call and a result other than RESULT_OK into
// false. The response should be read only after true.
template <class Request, class Response, class Service>
bool RemoteParameterDescriptor::Ask(void (Service::*method)(const Request&, Response*, int), Request& request,
                                    Response& response) const
{
    Service* service = client->GetParameterDescriptorService();
    if(service == nullptr)
        return false;
    request.set_value_descriptor_id((int64_t) id);
    try
    {
        (service->*method)(request, &response, client->GetRpcDeadline());
    }
    catch(const std::exception&)
    {
        return false;
    }
    return response.result() == RESULT_OK;
}

ParameterValue RemoteParameterDescriptor::ConvertValueToStorage(const ParameterValue& value) const
{
    ConvertValueToStorageRequest request;
    value.ToMessageValue(request.mutable_value());
    ConvertValueToStorageResponse response;
    ParameterValue result;
    if(Ask(&ParameterDescriptorService_Stub::ConvertValueToStorage, request, response))
        result.FromMessageValue(response.value());
    return result;
}

ParameterValue RemoteParameterDescriptor::ConvertValueFromStorage(const ParameterValue& value) const
{
    ConvertValueFromStorageRequest request;
    value.ToMessageValue(request.mutable_value());
    ConvertValueFromStorageResponse response;
    ParameterValue result;
    if(Ask(&ParameterDescriptorService_Stub::ConvertValueFromStorage, request, response))
        result.FromMessageValue(response.value());
    return result;
}

// The returned pointer is borrowed: the cache holds the reference, and ServerMessageReceived drops
// it when the descriptor changes. A caller that needs the object for longer must take its own
// reference.
Object* RemoteParameterDescriptor::GetModulationSourceObject(int sourceId) const
{
    {
        std::lock_guard<std::mutex> lock(lazyMutex);
        const auto found = modulationSources.find(sourceId);
        if(found != modulationSources.end())
            return found->second.get();
    }
    int64_t objectId = 0;
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return nullptr;
        GetModulationSourceObjectRequest request;
        request.set_value_descriptor_id((int64_t) id);
        request.set_source_id(sourceId);
        GetModulationSourceObjectResponse response;
        service->GetModulationSourceObject(request, &response, client->GetRpcDeadline());
        objectId = response.object_id();
    }
    catch(const std::exception&)
    {
        return nullptr;
    }
    if(objectId == 0)
        return nullptr;
    // Looked up without lazyMutex, since the client may have to do work of its own. Another thread
    // can fill the entry meanwhile; its object is then kept, so that callers share one pointer.
    boost::intrusive_ptr<Object> object = client->GetObjectInternal((uint64_t) objectId);
    std::lock_guard<std::mutex> lock(lazyMutex);
    auto& entry = modulationSources[sourceId];
    if(!entry)
        entry = object;
    return entry.get();
}

// Fetches the root on first use and then keeps a reference to it, listening for its deletion. The
// pointer is borrowed from that reference.
Object* RemoteParameterDescriptor::GetAssociatedRootObject() const
{
    int64_t rootId = 0;
    {
        std::lock_guard<std::mutex> lock(lazyMutex);
        if(associatedRootObject)
            return associatedRootObject.get();
    }
    {
        std::shared_lock<std::shared_mutex> lock(descriptionMutex);
        rootId = associatedRootObjectId;
    }
    boost::intrusive_ptr<Object> root = client->GetObjectInternal((uint64_t) rootId);
    if(!root)
        return nullptr;
    std::lock_guard<std::mutex> lock(lazyMutex);
    // Checked again because another thread may have stored the root during the lookup; this also
    // keeps the listener from being added twice.
    if(!associatedRootObject)
    {
        associatedRootObject = root;
        root->AddListener(const_cast<RemoteParameterDescriptor*>(this));
    }
    return associatedRootObject.get();
}

// Not cached, so each call with an object costs a request; null is answered at once, and a failed
// call gives false.
bool RemoteParameterDescriptor::IsAssociatedLeafObject(Object* object) const
{
    if(object == nullptr)
        return false;
    try
    {
        ParameterDescriptorService_Stub* service = client->GetParameterDescriptorService();
        if(service == nullptr)
            return false;
        IsAssociatedLeafObjectRequest request;
        request.set_value_descriptor_id((int64_t) id);
        request.set_object_id((int64_t) object->GetObjectID());
        IsAssociatedLeafObjectResponse response;
        service->IsAssociatedLeafObject(request, &response, client->GetRpcDeadline());
        return response.is_leaf();
    }
    catch(const std::exception&)
    {
        return false;
    }
}

void RemoteParameterDescriptor::ObjectDeleted(Object*)
{
    // Declared before the lock guard on purpose: locals are destroyed in reverse order, so the
    // mutex is unlocked before this reference is dropped.
    boost::intrusive_ptr<Object> root;
    std::lock_guard<std::mutex> lock(lazyMutex);
    root.swap(associatedRootObject);
    // Released after the lock; the object's own notification holds it for the running call.
}

void RemoteParameterDescriptor::ServerMessageReceived(const ServerPublishMessage& message)
{
    if(message.server_message_type_case() != ServerPublishMessage::kParameterDescriptorChanged)
        return;
    // The modulation sources may differ after the change, so they are dropped and looked up again
    // on demand. They are swapped out so that their references are released outside lazyMutex.
    std::map<int32_t, boost::intrusive_ptr<Object>> sources;
    {
        std::lock_guard<std::mutex> lock(lazyMutex);
        sources.swap(modulationSources);
    }
    sources.clear();
    // The refresh comes before the notification, so that listeners who query the descriptor at
    // once read the new description. They are notified even when the refresh fails, and then still
    // find the earlier one.
    Refresh();
    Notify(&ParameterDescriptor::Listener::ParameterDescriptorChanged);
}

} // namespace Orvane
