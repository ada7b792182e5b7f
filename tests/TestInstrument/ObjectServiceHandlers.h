#pragma once
#include "API/Message/ObjectMessages.pb.h"
#include "API/Message/ParameterDescriptorMessages.pb.h"
#include "API/Message/ServerMessages.pb.h"
#include "API/Message/UndoStatus.pb.h"
#include "TestInstrument/TestInstrument.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace TestInstrument
{

/** The object, parameter-descriptor and undo services of the test instrument over an in-memory tree. The root
    (id 1, path "|") exists from the start; tests add objects, descriptors and undo managers, change the tree as
    the instrument would and publish the notifications the client follows. Value edits sent by the client are
    applied, published as object_value_changed, and recorded by the object's undo manager for Undo and Redo.

    Any thread; guarded by its own mutex, which is never held while the instrument is called. */
class ObjectServiceHandlers
{
public:
    static constexpr int64_t kRootId = 1;

    struct UndoEntry
    {
        int64_t objectId = 0;
        VelkProtocolMessage::Value before;
        VelkProtocolMessage::Value after;
    };

    explicit ObjectServiceHandlers(Instrument& instrument);

    // --- building the tree ---
    // A descriptor of Int32 values min ... max; a string list makes it a StringList descriptor.
    int64_t AddDescriptor(const std::string& name, int minimum, int maximum,
                          const std::vector<std::string>& strings = {});
    // Changes a descriptor and publishes parameter_descriptor_changed.
    void ChangeDescriptorRange(int64_t descriptorId, int minimum, int maximum);
    // The digest the instrument answers for a descriptor; tests may edit it (valid values, groups...).
    void
    EditDescriptorDigest(int64_t descriptorId,
                         const std::function<void(VelkProtocolMessage::GetParameterDescriptorDigestResponse&)>& edit);
    int64_t AddUndoManager();
    // An object below parent; with a descriptor it has an Int32 value.
    int64_t AddObject(int64_t parent, const std::string& name, int64_t descriptorId = 0, int value = 0,
                      int64_t undoManagerId = 0);

    // --- changes published as the instrument would ---
    void Rename(int64_t id, const std::string& name);
    void SetValueAndPublish(int64_t id, int value);
    // Replaces the child at index with a new object of the name (its old subtree goes); publishes 60.
    int64_t ReplaceChild(int64_t parent, int index, const std::string& name);
    void DeleteObjectAndPublish(int64_t id);
    void PublishUndoStatus(int64_t undoManagerId);

    // --- reading ---
    int32_t ValueOf(int64_t id) const;
    std::vector<int64_t> ChildrenOf(int64_t id) const;
    std::string FullPath(int64_t id) const;
    VelkProtocolMessage::GetDigestResponse Digest(int64_t id) const;
    // Overrides the digest answered for an id (for malformed answers); nullopt restores the real one.
    void OverrideDigest(int64_t id, std::optional<VelkProtocolMessage::GetDigestResponse> digest);

private:
    struct Node
    {
        int64_t id = 0;
        std::string name;
        int64_t parent = 0;
        std::vector<int64_t> children;
        int64_t descriptorId = 0;
        VelkProtocolMessage::Value value;
        int64_t undoManagerId = 0;
    };
    struct UndoManagerState
    {
        std::vector<UndoEntry> done;
        std::vector<UndoEntry> undone;
        bool dirty = false;
    };

    void Install();
    VelkProtocolMessage::GetDigestResponse DigestLocked(int64_t id) const;
    std::string FullPathLocked(int64_t id) const;
    int64_t FindPathLocked(const std::string& path) const;
    void RemoveSubtreeLocked(int64_t id);
    std::string TextOf(int64_t descriptorId, const VelkProtocolMessage::Value& value) const;
    VelkProtocolMessage::ServerPublishMessage ValueChangedLocked(int64_t id) const;
    VelkProtocolMessage::ServerPublishMessage UndoStatusLocked(int64_t undoManagerId) const;

    Instrument& instrument;
    mutable std::mutex mutex; // guards everything below
    int64_t nextId = 2;
    std::map<int64_t, Node> nodes;
    std::map<int64_t, VelkProtocolMessage::GetParameterDescriptorDigestResponse> descriptors;
    std::map<int64_t, UndoManagerState> undoManagers;
    std::map<int64_t, VelkProtocolMessage::GetDigestResponse> overriddenDigests;
};

} // namespace TestInstrument
