/*
 * Builds a small tree of engine objects under one root and finds them again by id, by path or as a
 * full list. The tree holds its objects by value, so children are detached before they are
 * destroyed. The stored sound list copies its two texts to and from a message and records what its
 * children suggest.
 */
#include "EngineInstrument/EngineTree.h"

#include "Database/SoundDatabase.h"
#include "Object/CurrentObjectMap.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"

namespace EngineInstrument
{
using Orvane::Object;
using Orvane::ParameterValue;

EngineRoot::EngineRoot(Orvane::Context* context, Orvane::UndoManager* undoManager)
    : ServerObject(""), context(context), undoManager(undoManager)
{
}

EngineRoot::~EngineRoot()
{
    // The children are members of the tree, not of the root.
    if(const int count = GetNumChildObjects(); count > 0)
        RemoveChildObject(0, count, false);
}

namespace
{
Orvane::StringParameterDescriptor noteDescriptor{"Note", 8};
} // namespace

StoredSoundList::StoredSoundList(const char* name) : StoredSoundListBase(name)
{
    RegisterParameter(nameParameter, "Name", &Orvane::NameStringParameterDescriptor::Instance,
                      ParameterValue::String(""), Enabled);
    RegisterParameter(noteParameter, "Note", &noteDescriptor, ParameterValue::String(""), Enabled);
}

StoredSoundList::~StoredSoundList()
{
    PrepareForDestruction();
    RemoveChildObject(0, GetNumChildObjects(), false);
}

const int32_t* StoredSoundList::GetAssociatedDatabaseTypes() const
{
    // The caller gets only a pointer and no count, so the final 0 ends the list.
    static const int32_t types[] = {VelkProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST, 0};
    return types;
}

void StoredSoundList::Store(VelkProtocolMessage::SoundList& message) const
{
    message.set_name(nameParameter.GetRawValue());
    message.set_note(noteParameter.GetRawValue());
    StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
}

void StoredSoundList::Recall(const VelkProtocolMessage::SoundList& message)
{
    nameParameter.SetValue(ParameterValue::String(message.name()), Internal);
    noteParameter.SetValue(ParameterValue::String(message.note()), Internal);
    RecallCopiedFromUuid(message.copied_from_uuid());
}

void StoredSoundList::HandleChildValueSuggested(Object* child, ParameterValue& value)
{
    // Only records the suggestion and leaves the value as it came; repeats are kept in order of
    // arrival.
    suggestions.push_back({child->GetName(), value.GetString()});
}

EngineTree::EngineTree()
{
    performance.AddInstrumentTrack();
    Object* children[] = {&performance, &output, &sound};
    root.AddChildObjects(children, 3, -1);
}

EngineTree::~EngineTree()
{
    // Members die in reverse order of declaration, so the root outlives its three children.
    // Without this step its destructor would find children that are already gone.
    root.RemoveChildObject(0, root.GetNumChildObjects(), false);
}

Object* EngineTree::FindObject(uint64_t id) const
{
    // The map can hold objects from outside this tree, so the walk up the parents accepts only
    // those that reach this root.
    Object* found = Orvane::CurrentObjectMap::GetInstance()->FindObject(id);
    for(Object* at = found; at != nullptr; at = at->GetParentObject())
        if(at == &root)
            return found;
    return nullptr;
}

Object* EngineTree::FindObjectByPath(const std::string& path) const
{
    if(path.empty() || path == "|")
        return const_cast<EngineRoot*>(&root);
    return root.GetMutableChildObjectByPath(path.c_str());
}

std::vector<Object*> EngineTree::AllObjects() const
{
    // The list is also the work queue: the root sits at 0, its three children at 1 to 3, and their
    // children follow. Indexing is needed because push_back may move the storage and invalidate
    // iterators.
    std::vector<Object*> objects = {const_cast<EngineRoot*>(&root)};
    for(size_t next = 0; next < objects.size(); ++next)
        for(int i = 0; i < objects[next]->GetNumChildObjects(); ++i)
            objects.push_back(objects[next]->GetMutableChildObject(i));
    return objects;
}
} // namespace EngineInstrument
