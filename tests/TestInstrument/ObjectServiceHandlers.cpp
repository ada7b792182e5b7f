/*
 * Keeps a tree of objects in memory, with parameter descriptors and undo managers beside it, and
 * answers ObjectService, ParameterDescriptorService and UndoService from them. A test builds and
 * changes the tree through the public methods while client requests reach the same maps through
 * the handlers set in Install, so one mutex guards them all. Methods ending in Locked, and TextOf,
 * expect it to be held already. Changes that clients must hear of build their messages under the
 * lock and publish them after it is released, so Publish never runs with the mutex held.
 */
#include "TestInstrument/ObjectServiceHandlers.h"

#include "API/Message/UndoMessages.pb.h"

#include <algorithm>

namespace TestInstrument
{
using namespace VelkProtocolMessage;

namespace
{
Value IntValue(int value)
{
    Value message;
    message.set_int_value(value);
    return message;
}

// Compares the serialized bytes, so whatever field of the value is set takes part and not just the
// integer one.
bool SameValue(const Value& a, const Value& b)
{
    return a.SerializeAsString() == b.SerializeAsString();
}
} // namespace

// The root node is in place before Install, so the first request already finds a tree. The
// handlers hold this pointer, so the object must outlive every request the instrument may still
// pass to them.
ObjectServiceHandlers::ObjectServiceHandlers(Instrument& instrument) : instrument(instrument)
{
    Node root;
    root.id = kRootId;
    nodes[kRootId] = root;
    Install();
}

// Makes a numeric descriptor, or a string list when strings are given. The first string belongs to
// minimum, the next to minimum + 1, and so on; the caller chooses a range that matches the list.
int64_t ObjectServiceHandlers::AddDescriptor(const std::string& name, int minimum, int maximum,
                                             const std::vector<std::string>& strings)
{
    std::lock_guard<std::mutex> lock(mutex);
    // One counter serves descriptors, undo managers and objects; the offsets only set the kinds
    // apart. With the counter at 7 this descriptor becomes 1007, and an object added next gets 8.
    const int64_t id = 1000 + nextId++;
    GetParameterDescriptorDigestResponse digest;
    ParameterDescriptor* description = digest.mutable_value_descriptor();
    description->set_name(name);
    description->set_type(strings.empty() ? ParameterDescriptor::NUMERIC_INT : ParameterDescriptor::STRING_LIST);
    *description->mutable_min_value() = IntValue(minimum);
    *description->mutable_max_value() = IntValue(maximum);
    description->set_allow_undo(true);
    for(const std::string& each : strings)
        digest.add_string_list_value(each);
    descriptors[id] = digest;
    return id;
}

// Only the range changes; the string list stays. Since TextOf counts from the minimum, raising it
// from 0 to 1 makes value 1 show the first string instead of the second. The id should be one from
// AddDescriptor.
void ObjectServiceHandlers::ChangeDescriptorRange(int64_t descriptorId, int minimum, int maximum)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        ParameterDescriptor* description = descriptors[descriptorId].mutable_value_descriptor();
        *description->mutable_min_value() = IntValue(minimum);
        *description->mutable_max_value() = IntValue(maximum);
    }
    ServerPublishMessage message;
    message.set_object_id(descriptorId);
    // Calling the mutable accessor is enough to mark this kind of message as present. It carries
    // no range, so a client has to ask for the digest again.
    message.mutable_parameter_descriptor_changed();
    instrument.Publish(message);
}

// Runs edit on the stored digest itself, with the mutex held. The mutex is not recursive, so edit
// must not call back into a method of this class that locks. Nothing is published.
void ObjectServiceHandlers::EditDescriptorDigest(int64_t descriptorId,
                                                 const std::function<void(GetParameterDescriptorDigestResponse&)>& edit)
{
    std::lock_guard<std::mutex> lock(mutex);
    edit(descriptors[descriptorId]);
}

int64_t ObjectServiceHandlers::AddUndoManager()
{
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t id = 5000 + nextId++;
    // Indexing creates the entry with empty histories; from here on the UndoService knows the id.
    undoManagers[id];
    return id;
}

// Appends the object as the last child of parent, which should already exist. A descriptor id of 0
// means an object without a value, and the value argument is then ignored; an undo manager id of 0
// means its changes are not recorded. Nothing is published, so this suits building the tree before
// a client looks at it.
int64_t ObjectServiceHandlers::AddObject(int64_t parent, const std::string& name, int64_t descriptorId, int value,
                                         int64_t undoManagerId)
{
    std::lock_guard<std::mutex> lock(mutex);
    Node node;
    node.id = nextId++;
    node.name = name;
    node.parent = parent;
    node.descriptorId = descriptorId;
    if(descriptorId != 0)
        node.value = IntValue(value);
    node.undoManagerId = undoManagerId;
    nodes[node.id] = node;
    nodes[parent].children.push_back(node.id);
    return node.id;
}

// Paths are put together from names each time they are asked for, so the new name also shows at
// once in the paths of everything below the object.
void ObjectServiceHandlers::Rename(int64_t id, const std::string& name)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        nodes[id].name = name;
    }
    ServerPublishMessage message;
    message.set_object_id(id);
    message.mutable_object_renamed()->set_name(name);
    instrument.Publish(message);
}

// Changes the value as if the instrument had done it: no undo entry is recorded, in contrast to a
// SetValue request from a user action.
void ObjectServiceHandlers::SetValueAndPublish(int64_t id, int value)
{
    ServerPublishMessage message;
    {
        std::lock_guard<std::mutex> lock(mutex);
        nodes[id].value = IntValue(value);
        // Built under the same lock as the change, so the message carries this value even if
        // another thread sets a new one straight after.
        message = ValueChangedLocked(id);
    }
    instrument.Publish(message);
}

// Puts a new object without value or children in the place of an old one, whose whole subtree
// goes. The other children keep their positions. Returns the new id.
int64_t ObjectServiceHandlers::ReplaceChild(int64_t parent, int index, const std::string& name)
{
    ServerPublishMessage message;
    int64_t newId = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        Node& owner = nodes[parent];
        // A bad index throws here, before anything has been changed.
        const int64_t oldId = owner.children.at((size_t) index);
        RemoveSubtreeLocked(oldId);
        Node node;
        node.id = newId = nextId++;
        node.name = name;
        node.parent = parent;
        nodes[newId] = node;
        nodes[parent].children[(size_t) index] = newId;
        message.set_object_id(parent);
        message.mutable_object_child_changed()->set_child_index(index);
        message.mutable_object_child_changed()->set_new_child_object_id(newId);
        message.mutable_object_child_changed()->set_old_child_object_id(oldId);
    }
    instrument.Publish(message);
    return newId;
}

// The object must be a child in the tree, not root. Two messages go out: that the object is gone,
// addressed to its own id, and then that its parent lost a child. The DeleteChildObject handler
// sends only the second kind.
void ObjectServiceHandlers::DeleteObjectAndPublish(int64_t id)
{
    ServerPublishMessage removed;
    ServerPublishMessage deleted;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const int64_t parent = nodes[id].parent;
        std::vector<int64_t>& siblings = nodes[parent].children;
        const auto at = std::find(siblings.begin(), siblings.end(), id);
        removed.set_object_id(parent);
        // The position has to be worked out before the erase, since clients need the index the
        // child had. For children 4, 5, 6 and id 5 it is 1.
        removed.mutable_object_child_deleted()->set_start_index((int) (at - siblings.begin()));
        removed.mutable_object_child_deleted()->set_num_objects(1);
        siblings.erase(at);
        RemoveSubtreeLocked(id);
        deleted.set_object_id(id);
        deleted.mutable_object_deleted();
    }
    instrument.Publish(deleted);
    instrument.Publish(removed);
}

// Sends the current status again without changing it. For an unknown manager the status goes out
// with its fields unset.
void ObjectServiceHandlers::PublishUndoStatus(int64_t undoManagerId)
{
    ServerPublishMessage message;
    {
        std::lock_guard<std::mutex> lock(mutex);
        message = UndoStatusLocked(undoManagerId);
    }
    instrument.Publish(message);
}

int32_t ObjectServiceHandlers::ValueOf(int64_t id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = nodes.find(id);
    // An unknown id reads as 0, which a caller cannot tell from an object whose value is 0.
    return found == nodes.end() ? 0 : found->second.value.int_value();
}

// Returns a copy, so the caller can go through it after the lock is released while requests change
// the tree.
std::vector<int64_t> ObjectServiceHandlers::ChildrenOf(int64_t id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = nodes.find(id);
    return found == nodes.end() ? std::vector<int64_t>() : found->second.children;
}

std::string ObjectServiceHandlers::FullPath(int64_t id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return FullPathLocked(id);
}

// Gives the same digest a client would get from GetDigest, an override included.
GetDigestResponse ObjectServiceHandlers::Digest(int64_t id) const
{
    std::lock_guard<std::mutex> lock(mutex);
    return DigestLocked(id);
}

// Replaces the whole digest of one id wherever DigestLocked is used, until it is called again
// without a digest. The tree itself is untouched, so paths and child lists still come from the
// real nodes.
void ObjectServiceHandlers::OverrideDigest(int64_t id, std::optional<GetDigestResponse> digest)
{
    std::lock_guard<std::mutex> lock(mutex);
    if(digest)
        overriddenDigests[id] = *digest;
    else
        overriddenDigests.erase(id);
}

// --- tree helpers (mutex held) ---

std::string ObjectServiceHandlers::FullPathLocked(int64_t id) const
{
    // Root has to be handled apart: the loop below stops on reaching it and would leave an empty
    // path.
    if(id == kRootId)
        return "|";
    std::string path;
    // Climbs from the object to root and puts each name in front. For B inside A inside root, the
    // path grows from "|B" to "|A|B"; root's own name does not appear. If a parent is missing from
    // the map, the result is empty.
    for(int64_t at = id; at != kRootId && at != 0;)
    {
        const auto found = nodes.find(at);
        if(found == nodes.end())
            return {};
        path = "|" + found->second.name + path;
        at = found->second.parent;
    }
    return path;
}

// Rebuilds the path of each node until one matches, which needs no index to be kept up to date on
// a rename or move. If siblings share a name, the first in map order wins. 0 means that nothing
// was found.
int64_t ObjectServiceHandlers::FindPathLocked(const std::string& path) const
{
    if(path.empty() || path == "|")
        return kRootId;
    for(const auto& [id, node] : nodes)
        if(FullPathLocked(id) == path)
            return id;
    return 0;
}

// Removes the object and everything below it, but not its entry in the parent's child list;
// callers take care of that. Undo entries for removed objects stay in their managers, and undo
// steps allow for this.
void ObjectServiceHandlers::RemoveSubtreeLocked(int64_t id)
{
    const auto found = nodes.find(id);
    if(found == nodes.end())
        return;
    // Copied because the erase below destroys the node along with its list.
    const std::vector<int64_t> children = found->second.children;
    nodes.erase(found);
    for(const int64_t child : children)
        RemoveSubtreeLocked(child);
}

// Turns a value into the text shown for it. With minimum 3 and strings A, B, C, value 4 has index
// 1 and gives "B"; value 9 has index 6, outside the list, and gives "v9", as a numeric descriptor
// would.
std::string ObjectServiceHandlers::TextOf(int64_t descriptorId, const Value& value) const
{
    const auto found = descriptors.find(descriptorId);
    if(found != descriptors.end() && found->second.string_list_value_size() > 0)
    {
        const int index = value.int_value() - found->second.value_descriptor().min_value().int_value();
        if(index >= 0 && index < found->second.string_list_value_size())
            return found->second.string_list_value(index);
    }
    return "v" + std::to_string(value.int_value());
}

GetDigestResponse ObjectServiceHandlers::DigestLocked(int64_t id) const
{
    // Looked up before the tree, so an override also works for an id that has no object.
    const auto overridden = overriddenDigests.find(id);
    if(overridden != overriddenDigests.end())
        return overridden->second;
    GetDigestResponse digest;
    const auto found = nodes.find(id);
    if(found == nodes.end())
    {
        digest.set_result(RESULT_NO_OBJECT);
        return digest;
    }
    const Node& node = found->second;
    digest.set_result(RESULT_OK);
    digest.set_object_id(node.id);
    digest.set_name(node.name);
    digest.set_full_path(FullPathLocked(node.id));
    digest.set_enabled(true);
    for(const int64_t child : node.children)
        digest.add_child_id(child);
    // Lists the ancestors from the nearest up to root. The climb ends at parent id 0 or at a
    // parent that is not in the map.
    for(int64_t at = node.parent; at != 0;)
    {
        digest.add_parent_id(at);
        const auto parent = nodes.find(at);
        at = parent == nodes.end() ? 0 : parent->second.parent;
    }
    // An object without a descriptor has no value, so all value fields stay unset in its digest.
    if(node.descriptorId != 0)
    {
        *digest.mutable_value() = node.value;
        digest.set_value_descriptor_id(node.descriptorId);
        digest.set_value_editable(true);
        digest.set_value_as_text(TextOf(node.descriptorId, node.value));
    }
    digest.set_undo_manager_id(node.undoManagerId);
    digest.set_storage_type_name("Unknown");
    return digest;
}

ServerPublishMessage ObjectServiceHandlers::ValueChangedLocked(int64_t id) const
{
    ServerPublishMessage message;
    message.set_object_id(id);
    // The object must exist: at throws otherwise. Callers set or look up the node under the same
    // lock first.
    const Node& node = nodes.at(id);
    *message.mutable_object_value_changed()->mutable_value() = node.value;
    message.mutable_object_value_changed()->set_value_as_text(TextOf(node.descriptorId, node.value));
    return message;
}

ServerPublishMessage ObjectServiceHandlers::UndoStatusLocked(int64_t undoManagerId) const
{
    ServerPublishMessage message;
    message.set_object_id(undoManagerId);
    UndoStatus* status = message.mutable_undo_status_changed()->mutable_status();
    const auto found = undoManagers.find(undoManagerId);
    // Only the manager's id is filled in then. Handlers that must tell an unknown manager from an
    // empty one check for it themselves.
    if(found == undoManagers.end())
        return message;
    const UndoManagerState& state = found->second;
    status->set_can_undo(!state.done.empty());
    status->set_can_redo(!state.undone.empty());
    // The last entry is the one the next undo takes back, so the text names its object: "Undo 12"
    // for object 12.
    if(!state.done.empty())
        status->set_undo_description("Undo " + std::to_string(state.done.back().objectId));
    if(!state.undone.empty())
        status->set_redo_description("Redo " + std::to_string(state.undone.back().objectId));
    status->set_is_dirty(state.dirty);
    return message;
}

// --- services ---

void ObjectServiceHandlers::Install()
{
    // ObjectService
    instrument.SetTypedHandler<GetIDRequest, GetIDResponse>(
        "ObjectService", "GetID",
        [this](const GetIDRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            GetIDResponse response;
            const int64_t id = FindPathLocked(request.object_path());
            // FindPathLocked gives 0 for an unknown path, so 0 must never be the id of a real
            // object.
            response.set_result(id != 0 ? RESULT_OK : RESULT_NO_OBJECT);
            response.set_object_id(id);
            return response;
        });
    instrument.SetTypedHandler<GetDigestRequest, GetDigestResponse>(
        "ObjectService", "GetDigest",
        [this](const GetDigestRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            // An id wins over a path when both could be read. An unknown path becomes id 0, for
            // which DigestLocked reports no object.
            const int64_t id = request.object_path().has_id() ? request.object_path().id()
                                                              : FindPathLocked(request.object_path().path());
            return DigestLocked(id);
        });
    instrument.SetTypedHandler<GetMultipleDigestsRequest, GetMultipleDigestsResponse>(
        "ObjectService", "GetMultipleDigests",
        [this](const GetMultipleDigestsRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            GetMultipleDigestsResponse response;
            // The overall result is success even if some paths lead nowhere; each digest carries
            // its own result, in the order of the request.
            response.set_result(RESULT_OK);
            for(const ObjectPath& path : request.object_path())
            {
                const int64_t id = path.has_id() ? path.id() : FindPathLocked(path.path());
                GetDigestResponse digest = DigestLocked(id);
                // An overridden digest may carry an id together with a failure; a failed entry
                // always goes out with id 0.
                if(digest.result() != RESULT_OK)
                    digest.set_object_id(0);
                *response.add_digest() = digest;
            }
            return response;
        });
    instrument.SetTypedHandler<GetDeepDigestRequest, GetDeepDigestResponse>(
        "ObjectService", "GetDeepDigest",
        [this](const GetDeepDigestRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            GetDeepDigestResponse response;
            const int64_t top = request.object_path().has_id() ? request.object_path().id()
                                                               : FindPathLocked(request.object_path().path());
            // An id sent by the client need not exist, and the at call in the walk below relies on
            // this check for its first object.
            if(top == 0 || nodes.count(top) == 0)
            {
                response.set_result(RESULT_NO_OBJECT);
                return response;
            }
            response.set_result(RESULT_OK);
            // A queue, so the tree is listed level by level. If the top has children A and B, and
            // A has a child C, the digests come as top, A, B, C, with each object after its
            // parent.
            std::vector<int64_t> pending = {top};
            while(!pending.empty())
            {
                const int64_t id = pending.front();
                pending.erase(pending.begin());
                *response.add_digest() = DigestLocked(id);
                // Children are taken from the tree, not from the digest, so an overridden digest
                // does not alter which objects are visited.
                const std::vector<int64_t>& children = nodes.at(id).children;
                pending.insert(pending.end(), children.begin(), children.end());
            }
            return response;
        });
    instrument.SetTypedHandler<CollectModulationTargetsRequest, CollectModulationTargetsResponse>(
        "ObjectService", "CollectModulationTargets",
        [this](const CollectModulationTargetsRequest& request)
        {
            // The targets of an object are its children that have a value.
            std::lock_guard<std::mutex> lock(mutex);
            CollectModulationTargetsResponse response;
            const auto found = nodes.find(request.object_path().id());
            response.set_result(found != nodes.end() ? RESULT_OK : RESULT_NO_OBJECT);
            // Children without a descriptor are passed over, since only an object with a value can
            // be a target.
            if(found != nodes.end())
                for(const int64_t child : found->second.children)
                    if(nodes.at(child).descriptorId != 0)
                        *response.add_digest() = DigestLocked(child);
            return response;
        });
    instrument.SetTypedHandler<SetValueRequest, SetValueResponse>(
        "ObjectService", "SetValue",
        [this](const SetValueRequest& request)
        {
            SetValueResponse response;
            // Collects the messages under the lock so that they can be sent once it is released.
            std::vector<ServerPublishMessage> toPublish;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto found = nodes.find(request.object_path().id());
                if(found == nodes.end() || found->second.descriptorId == 0)
                {
                    response.set_result(RESULT_NO_OBJECT);
                    return response;
                }
                Node& node = found->second;
                // Copied before the assignment, both to detect a real change and to give undo
                // something to return to.
                const Value before = node.value;
                node.value = request.value();
                // An undo entry needs three things: a manager, a change made by the user, and a
                // value that differs. Other changes still set the value and publish it, but leave
                // the history alone.
                if(node.undoManagerId != 0 && request.change_type() == OBJECT_CHANGED_BY_USER_ACTION &&
                   !SameValue(before, node.value))
                {
                    UndoManagerState& state = undoManagers[node.undoManagerId];
                    state.done.push_back({node.id, before, node.value});
                    // A new edit makes the undone steps meaningless, since they started from a
                    // value that no longer holds.
                    state.undone.clear();
                    state.dirty = true;
                    toPublish.push_back(UndoStatusLocked(node.undoManagerId));
                }
                // Put at the front so that clients hear of the new value before the undo status
                // that follows from it. It is sent even when the value is the same as before.
                toPublish.insert(toPublish.begin(), ValueChangedLocked(node.id));
            }
            for(const ServerPublishMessage& message : toPublish)
                instrument.Publish(message);
            response.set_result(RESULT_OK);
            return response;
        });
    instrument.SetTypedHandler<CreateChildRequest, CreateChildResponse>(
        "ObjectService", "CreateChildObject",
        [this](const CreateChildRequest& request)
        {
            CreateChildResponse response;
            ServerPublishMessage added;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto found = nodes.find(request.object_path().id());
                // One request may create from 1 to 100 objects; anything else is refused before an
                // id is used up.
                if(found == nodes.end() || request.num_objects() < 1 || request.num_objects() > 100)
                {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return response;
                }
                const int64_t parent = found->first;
                const int size = (int) found->second.children.size();
                // A negative start, or one past the end, means to append. With 3 children, -1 and
                // 7 both become 3, while 1 stays 1. The response and the published message carry
                // the corrected index.
                const int start =
                    request.start_index() < 0 || request.start_index() > size ? size : request.start_index();
                std::vector<int64_t> created;
                for(int k = 0; k < request.num_objects(); ++k)
                {
                    Node node;
                    node.id = nextId++;
                    // Named after its id, so new siblings get different names and therefore
                    // different paths: object 12 is called "12".
                    node.name = std::to_string(node.id);
                    node.parent = parent;
                    nodes[node.id] = node;
                    created.push_back(node.id);
                }
                // All the new nodes are in the map by now, so the parent's list never names a
                // child that does not exist. It is looked up afresh after those inserts.
                std::vector<int64_t>& children = nodes[parent].children;
                children.insert(children.begin() + start, created.begin(), created.end());
                response.set_result(RESULT_OK);
                response.set_start_index(start);
                added.set_object_id(parent);
                added.mutable_object_child_added()->set_start_index(start);
                for(const int64_t id : created)
                {
                    response.add_child_object_id(id);
                    added.mutable_object_child_added()->add_child_object_id(id);
                }
            }
            instrument.Publish(added);
            return response;
        });
    instrument.SetTypedHandler<DeleteChildRequest, DeleteChildResponse>(
        "ObjectService", "DeleteChildObject",
        [this](const DeleteChildRequest& request)
        {
            DeleteChildResponse response;
            ServerPublishMessage removed;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto found = nodes.find(request.object_path().id());
                // An unknown object counts as having no children. With 5 children and start 3,
                // removing 2 is accepted, and removing 3 is refused as 6 goes past the end.
                const int size = found == nodes.end() ? 0 : (int) found->second.children.size();
                if(found == nodes.end() || request.start_index() < 0 || request.num_objects() < 1 ||
                   request.start_index() + request.num_objects() > size)
                {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return response;
                }
                const int64_t parent = found->first;
                std::vector<int64_t>& children = found->second.children;
                // The ids are copied out first, because the erase closes the gap and the subtrees
                // are removed only afterwards.
                const std::vector<int64_t> gone(children.begin() + request.start_index(),
                                                children.begin() + request.start_index() + request.num_objects());
                children.erase(children.begin() + request.start_index(),
                               children.begin() + request.start_index() + request.num_objects());
                for(const int64_t id : gone)
                    RemoveSubtreeLocked(id);
                removed.set_object_id(parent);
                removed.mutable_object_child_deleted()->set_start_index(request.start_index());
                removed.mutable_object_child_deleted()->set_num_objects(request.num_objects());
            }
            instrument.Publish(removed);
            response.set_result(RESULT_OK);
            return response;
        });
    instrument.SetTypedHandler<RearrangeChildRequest, RearrangeChildResponse>(
        "ObjectService", "RearrangeChildObject",
        [this](const RearrangeChildRequest& request)
        {
            RearrangeChildResponse response;
            ServerPublishMessage rearranged;
            {
                std::lock_guard<std::mutex> lock(mutex);
                const auto found = nodes.find(request.object_path().id());
                // The request must carry exactly one index per child.
                if(found == nodes.end() || request.index_size() != (int) found->second.children.size())
                {
                    response.set_result(RESULT_WRONG_PARAMETER);
                    return response;
                }
                std::vector<int64_t>& children = found->second.children;
                // Index i holds the new position of child i, not the child that goes to position
                // i. For children A, B, C and indices 2, 0, 1, A goes to place 2, B to 0 and C to
                // 1, which gives B, C, A.
                std::vector<int64_t> reordered(children.size(), 0);
                for(int i = 0; i < request.index_size(); ++i)
                    if(request.index(i) >= 0 && request.index(i) < (int) children.size())
                        reordered[(size_t) request.index(i)] = children[(size_t) i];
                children = reordered;
                // The indices are published just as they were received, so a client reads them in
                // the same sense as in the request.
                rearranged.set_object_id(found->first);
                *rearranged.mutable_object_child_rearranged()->mutable_index() = request.index();
            }
            instrument.Publish(rearranged);
            response.set_result(RESULT_OK);
            return response;
        });

    // ParameterDescriptorService
    instrument.SetTypedHandler<GetParameterDescriptorDigestRequest, GetParameterDescriptorDigestResponse>(
        "ParameterDescriptorService", "GetDigest",
        [this](const GetParameterDescriptorDigestRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = descriptors.find(request.value_descriptor_id());
            GetParameterDescriptorDigestResponse response;
            // A known descriptor is answered with the stored digest as a whole, including any
            // result that EditDescriptorDigest has put there.
            if(found == descriptors.end())
                response.set_result(RESULT_NO_OBJECT);
            else
                response = found->second;
            return response;
        });
    instrument
        .SetTypedHandler<GetParameterDescriptorMultipleDigestsRequest, GetParameterDescriptorMultipleDigestsResponse>(
            "ParameterDescriptorService", "GetMultipleDigests",
            [this](const GetParameterDescriptorMultipleDigestsRequest& request)
            {
                std::lock_guard<std::mutex> lock(mutex);
                GetParameterDescriptorMultipleDigestsResponse response;
                // As with object digests, the request as a whole succeeds and each entry tells for
                // itself whether its id was found.
                response.set_result(RESULT_OK);
                for(const int64_t id : request.value_descriptor_id())
                {
                    const auto found = descriptors.find(id);
                    GetParameterDescriptorDigestResponse* digest = response.add_digest();
                    if(found == descriptors.end())
                        digest->set_result(RESULT_NO_OBJECT);
                    else
                        *digest = found->second;
                }
                return response;
            });
    instrument.SetTypedHandler<ConvertValueToTextRequest, ConvertValueToTextResponse>(
        "ParameterDescriptorService", "ConvertValueToText",
        [this](const ConvertValueToTextRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            ConvertValueToTextResponse response;
            const auto found = descriptors.find(request.value_descriptor_id());
            // Points into the stored digest, so it is valid only while the lock is held. Both ends
            // of the range are allowed values.
            const ParameterDescriptor* description =
                found == descriptors.end() ? nullptr : &found->second.value_descriptor();
            if(description == nullptr || request.value().int_value() < description->min_value().int_value() ||
               request.value().int_value() > description->max_value().int_value())
            {
                response.set_result(RESULT_WRONG_PARAMETER);
                return response;
            }
            response.set_result(RESULT_OK);
            response.set_text(TextOf(request.value_descriptor_id(), request.value()));
            return response;
        });
    instrument.SetTypedHandler<IsValidValueRequest, IsValidValueResponse>(
        "ParameterDescriptorService", "IsValidValue",
        [this](const IsValidValueRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            IsValidValueResponse response;
            const auto found = descriptors.find(request.value_descriptor_id());
            response.set_result(found != descriptors.end() ? RESULT_OK : RESULT_NO_OBJECT);
            // The rule looks at parity alone and not at the descriptor's range: 4 is valid, 3 is
            // not.
            if(found != descriptors.end())
                response.set_is_valid(request.value().int_value() % 2 == 0); // even values are valid
            return response;
        });
    instrument.SetTypedHandler<GetValidValuesRequest, GetValidValuesResponse>(
        "ParameterDescriptorService", "GetValidValues",
        [this](const GetValidValuesRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            GetValidValuesResponse response;
            const auto found = descriptors.find(request.value_descriptor_id());
            if(found == descriptors.end())
            {
                response.set_result(RESULT_NO_OBJECT);
                return response;
            }
            response.set_result(RESULT_OK);
            const ParameterDescriptor& description = found->second.value_descriptor();
            // Applies the same even rule as IsValidValue, but within the range: 1 to 6 gives 2, 4,
            // 6. The two handlers must keep to one rule, or a client would get answers that
            // disagree.
            for(int v = description.min_value().int_value(); v <= description.max_value().int_value(); ++v)
                if(v % 2 == 0)
                    *response.add_valid_value() = IntValue(v);
            return response;
        });
    instrument.SetTypedHandler<GetModulationSourceObjectRequest, GetModulationSourceObjectResponse>(
        "ParameterDescriptorService", "GetModulationSourceObject",
        [this](const GetModulationSourceObjectRequest& request)
        {
            // Source n is the object of id n, when it exists.
            std::lock_guard<std::mutex> lock(mutex);
            GetModulationSourceObjectResponse response;
            const bool known = nodes.count(request.source_id()) != 0;
            response.set_result(known ? RESULT_OK : RESULT_NO_OBJECT);
            response.set_object_id(known ? request.source_id() : 0);
            return response;
        });

    // UndoService
    instrument.SetTypedHandler<GetStatusRequest, GetStatusResponse>(
        "UndoService", "GetStatus",
        [this](const GetStatusRequest& request)
        {
            std::lock_guard<std::mutex> lock(mutex);
            GetStatusResponse response;
            // Checked here because UndoStatusLocked does not report an unknown manager.
            if(undoManagers.count(request.undo_manager_id()) == 0)
            {
                response.set_result(RESULT_NO_OBJECT);
                return response;
            }
            response.set_result(RESULT_OK);
            *response.mutable_status() = UndoStatusLocked(request.undo_manager_id()).undo_status_changed().status();
            return response;
        });
    // One step back or forward, shared by Undo and Redo. It moves the last entry from one history
    // to the other and sets the object to that entry's value before or after the change. If object
    // 12 went from 3 to 5, undo sets 3 and moves the entry to undone; redo then sets 5 and moves
    // it back. The dirty flag stays as it is.
    const auto step = [this](int64_t undoManagerId, bool undo) -> QueryResult
    {
        std::vector<ServerPublishMessage> toPublish;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto found = undoManagers.find(undoManagerId);
            if(found == undoManagers.end())
                return RESULT_NO_OBJECT;
            std::vector<UndoEntry>& from = undo ? found->second.done : found->second.undone;
            std::vector<UndoEntry>& to = undo ? found->second.undone : found->second.done;
            // Nothing left to undo or redo is a failure of its own, distinct from an unknown
            // manager.
            if(from.empty())
                return RESULT_GENERIC_FAILURE;
            // Taken as a copy, since the pop destroys the original.
            const UndoEntry entry = from.back();
            from.pop_back();
            to.push_back(entry);
            const auto node = nodes.find(entry.objectId);
            // The object may have been deleted since the edit. The entry still changes sides and
            // the status is still published, so the histories stay in step and older entries
            // remain within reach.
            if(node != nodes.end())
            {
                node->second.value = undo ? entry.before : entry.after;
                toPublish.push_back(ValueChangedLocked(entry.objectId));
            }
            toPublish.push_back(UndoStatusLocked(undoManagerId));
        }
        for(const ServerPublishMessage& message : toPublish)
            instrument.Publish(message);
        return RESULT_OK;
    };
    // The lambda takes step by value, because step is a local of Install and is gone by the time a
    // request arrives.
    instrument.SetTypedHandler<UndoRequest, UndoResponse>("UndoService", "Undo",
                                                          [step](const UndoRequest& request)
                                                          {
                                                              UndoResponse response;
                                                              response.set_result(
                                                                  step(request.undo_manager_id(), true));
                                                              return response;
                                                          });
    instrument.SetTypedHandler<RedoRequest, RedoResponse>("UndoService", "Redo",
                                                          [step](const RedoRequest& request)
                                                          {
                                                              RedoResponse response;
                                                              response.set_result(
                                                                  step(request.undo_manager_id(), false));
                                                              return response;
                                                          });
    // Transactions are not modelled: each recorded SetValue is an undo step of its own, so there
    // is nothing to open here.
    instrument.SetTypedHandler<BeginNewTransactionRequest, BeginNewTransactionResponse>(
        "UndoService", "BeginNewTransaction",
        [](const BeginNewTransactionRequest&)
        {
            BeginNewTransactionResponse response;
            response.set_result(RESULT_OK);
            return response;
        });
    instrument.SetTypedHandler<ClearUndoHistoryRequest, ClearUndoHistoryResponse>(
        "UndoService", "ClearUndoHistory",
        [this](const ClearUndoHistoryRequest& request)
        {
            ServerPublishMessage status;
            {
                std::lock_guard<std::mutex> lock(mutex);
                UndoManagerState& state = undoManagers[request.undo_manager_id()];
                // Both histories go, but the dirty flag stays: clearing the history does not undo
                // the edits that set it.
                state.done.clear();
                state.undone.clear();
                // Taken after the clearing, so the published status says that neither undo nor
                // redo is possible.
                status = UndoStatusLocked(request.undo_manager_id());
            }
            instrument.Publish(status);
            ClearUndoHistoryResponse response;
            response.set_result(RESULT_OK);
            return response;
        });
}

} // namespace TestInstrument
