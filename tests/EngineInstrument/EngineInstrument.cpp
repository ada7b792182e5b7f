/*
 * Runs a sound engine (library, file system, context and object tree) behind an instrument that
 * serves clients. The constructor builds these parts and registers this object as their listener;
 * each listener callback then fills one message and sends it through Publish(). Digest() and
 * DescriptorDigest() turn an object or a parameter descriptor into a full answer. Views live in a
 * map guarded by mutex and are shared with the requests that use them, so a view can leave the map
 * while its query still runs.
 */
#include "EngineInstrument/EngineInstrument.h"

#include "Database/SoundDatabaseView.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Parameter/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptor.h"
#include "Parameter/StorageConverters/ParameterTypeStorageConverter.h"
#include "TestInstrument/FileSystemServiceHandlers.h"
#include "Util/ProtobufUtil.h"

#include <Poco/Path.h>

#include <cassert>
#include <stdexcept>
#include <vector>

namespace EngineInstrument
{
using namespace VelkProtocolMessage;
using Orvane::Object;
using Orvane::ParameterValue;

/** Publishes a view's updates under the view id. */
class EngineInstrument::ViewPublisher : public Orvane::SoundDatabaseViewBase::Listener
{
public:
    ViewPublisher(EngineInstrument& owner, int64_t viewId) : owner(owner), viewId(viewId) {}
    void SoundDatabaseViewUpdated(Orvane::SoundDatabaseViewBase*) override
    {
        owner.Publish(viewId, [](ServerPublishMessage& message) { message.mutable_sound_database_view_updated(); });
    }

private:
    EngineInstrument& owner;
    int64_t viewId;
};

/** A view served to a client, with what publishes its updates. */
struct EngineInstrument::ServedView
{
    // The listener is added in the body, once publisher and view both exist, and removed before
    // either goes. Members are destroyed from last to first, so the view goes before the publisher
    // it was given.
    ServedView(EngineInstrument& owner, int64_t id, std::unique_ptr<Orvane::SoundDatabaseViewBase> made,
               std::string client)
        : client(std::move(client)), publisher(owner, id), view(std::move(made))
    {
        view->listeners.Add(&publisher);
    }
    ~ServedView() { view->listeners.Remove(&publisher); }

    // Held by each request on the view: its queries run one at a time, and its conditions change between them.
    std::mutex use;
    const std::string client; // the client that created it
    ViewPublisher publisher;
    const std::unique_ptr<Orvane::SoundDatabaseViewBase> view;
};

// The order counts: the root path is set before the library is fetched and set up, and this object
// starts to listen after SetUp(), so it publishes nothing of what changes during set-up.
EngineInstrument::EngineInstrument(TestInstrument::Instrument& instrument, const std::string& rootFolder)
    : instrument(instrument)
{
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    // The added slash makes Poco read the last part as a folder: "/tmp/a" would mean a file "a" in
    // "/tmp", "/tmp/a/" means the folder itself.
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(rootFolder + "/"));
    context = std::make_unique<Orvane::Context>();
    context->SetDynamicHeapSize(1 << 20, 1 << 19);
    library = Orvane::SoundLibrary::GetInstance();
    if(!library->SetUp())
    {
        // An engine without its library would answer every library request as an empty one: it does not start.
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        // The throw leaves the constructor, so the destructor will not run: the two instances have
        // to be deleted here, while context is freed as a finished member.
        throw std::runtime_error("the engine's sound library under '" + rootFolder +
                                 "' is not set up (its cause is on standard error)");
    }
    TestInstrument::InstallFileSystemService(instrument, rootFolder, TestInstrument::kDefaultAvailableUserStorage,
                                             kInternalFolder);
    library->listeners.Add(this);
    tree = std::make_unique<EngineTree>();
    for(Object* object : tree->AllObjects())
        object->AddListener(this);
    tree->undoManager.AddChangeListener(this);
    InstallObjectService();
    InstallDescriptorService();
    InstallUndoService();
    InstallSoundLibraryService();
    instrument.SetClientGoneHandler([this](const std::string& client) { ReleaseViewsOf(client); });
    // Set-up reads only the ends of the table: the rest is read beside the start, and damage met there brings
    // every sound back from the files (announced like any rebuilt row).
    library->StartDatabaseCheck();
}

// Undoes the constructor from its end: the views go while the library still exists, this object
// leaves each listener list before the owner of that list is deleted, and context goes last.
EngineInstrument::~EngineInstrument()
{
    std::lock_guard<std::mutex> lock(mutex);
    // The instrument is stopped: no request holds a view any more.
    for([[maybe_unused]] const auto& [id, served] : views)
        assert(served.use_count() == 1);
    views.clear();
    tree->undoManager.RemoveChangeListener(this);
    for(Object* object : tree->AllObjects())
        object->RemoveListener(this);
    tree.reset();
    library->listeners.Remove(this);
    delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
    context.reset();
}

// Digest() sends ids as int64_t; the cast back restores the same bits, so an id of 2^63 or more,
// which travels as a negative number, still finds its object. The path is used when no id is set.
Object* EngineInstrument::FindObject(const ObjectPath& path) const
{
    if(path.has_id())
        return tree->FindObject((uint64_t) path.id());
    return tree->FindObjectByPath(path.path());
}

// Under the lock it copies the views and sets stopping; the copies keep a view alive if its client
// goes meanwhile. A second call finds stopping set, so it tells no view and skips the hook, yet
// still calls instrument.Stop().
void EngineInstrument::Stop()
{
    std::vector<std::shared_ptr<ServedView>> told;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if(!stopping)
            for(const auto& [id, served] : views)
                told.push_back(served);
        stopping = true; // a view's request that begins from now on fails
    }
    // Done without the lock, so a request that needs the mutex to finish is not held up. The cast
    // passes over a view that is not a SoundDatabaseView.
    for(const auto& served : told)
        if(auto* local = dynamic_cast<Orvane::SoundDatabaseView*>(served->view.get()))
            local->StopQueries();
    if(stopHook && !told.empty())
        stopHook();
    instrument.Stop();
}

// The returned pointer is one more owner, which keeps the view alive through a request even when
// the map drops it; null means there is no such view. The map is read without locking here, so the
// caller has to hold mutex.
std::shared_ptr<EngineInstrument::ServedView> EngineInstrument::FindView(int64_t viewId) const
{
    const auto found = views.find(viewId);
    return found != views.end() ? found->second : nullptr;
}

void EngineInstrument::DeleteView(int64_t viewId)
{
    // A request still on the view holds it until its query ends; the view is gone for every later one.
    views.erase(viewId);
}

void EngineInstrument::ReleaseViewsOf(const std::string& client)
{
    std::vector<std::shared_ptr<ServedView>> released; // destroyed after the lock: a view leaves the library's list
    std::lock_guard<std::mutex> lock(mutex);
    for(auto each = views.begin(); each != views.end();)
        if(each->second->client == client)
        {
            // This copy keeps the count above zero across erase(), so no view is destroyed under
            // the lock. erase() returns the next position, which is why the loop head does not
            // advance.
            released.push_back(each->second);
            each = views.erase(each);
        }
        else
            ++each;
}

// fill runs before this returns, so callers may capture their locals by reference. The id says
// what the message is about: an object, a view, the undo manager or, as 1, the library.
void EngineInstrument::Publish(int64_t objectId, const std::function<void(ServerPublishMessage&)>& fill)
{
    ServerPublishMessage message;
    message.set_object_id(objectId);
    fill(message);
    instrument.Publish(message);
}

GetDigestResponse EngineInstrument::Digest(const Object& object) const
{
    GetDigestResponse digest;
    digest.set_result(RESULT_OK);
    digest.set_object_id((int64_t) object.GetObjectID());
    digest.set_name(object.GetName());
    const std::string path = object.GetFullPath();
    digest.set_full_path(path.empty() ? "|" : path);
    if(object.HasValue())
    {
        const ParameterValue value = object.GetValue();
        value.ToMessageValue(digest.mutable_value());
        digest.set_value_as_text(object.ConvertValueToText(value));
        digest.set_value_descriptor_id((int64_t) object.GetParameterDescriptor()->GetId());
        digest.set_value_editable(object.IsValueEditable());
    }
    digest.set_enabled(object.IsEnabled());
    for(int i = 0; i < object.GetNumChildObjects(); ++i)
        digest.add_child_id((int64_t) object.GetMutableChildObject(i)->GetObjectID());
    // The same id that ChangeBroadcasterChanged() publishes under, so a client can match an object
    // with its undo status; an object under another undo manager, or none, leaves the field unset.
    if(object.GetUndoManager() == &tree->undoManager)
        digest.set_undo_manager_id(kUndoManagerId);
    digest.set_is_storable(object.IsStorable());
    digest.set_storage_type_name(object.GetStorageTypeName());
    digest.set_storage_version(object.GetStorageVersion());
    digest.set_child_storage_type_name(object.GetChildStorageTypeName());
    // The list ends with a 0, which is not sent: 3, 7, 0 adds 3 and 7. A null pointer adds
    // nothing.
    if(const int32_t* types = object.GetAssociatedDatabaseTypes())
        for(; *types != 0; ++types)
            digest.add_database_type(*types);
    digest.set_database_row_id(object.GetDatabaseRowId());
    if(const ObjectInfo* info = object.GetObjectInfo())
        *digest.mutable_object_info() = *info;
    for(const Object* parent = object.GetParentObject(); parent != nullptr; parent = parent->GetParentObject())
        digest.add_parent_id((int64_t) parent->GetObjectID());
    // A null UUID is left out rather than sent as sixteen zero bytes. copyTo() writes 16 raw
    // bytes, so the string needs that size beforehand.
    if(!object.GetCopiedFromDatabaseUuid().isNull())
    {
        std::string bytes(16, '\0');
        object.GetCopiedFromDatabaseUuid().copyTo(bytes.data());
        digest.set_copied_from_database_uuid(bytes);
    }
    digest.set_copied_from_database_row_id(object.GetCopiedFromDatabaseRowId());
    return digest;
}

GetParameterDescriptorDigestResponse EngineInstrument::DescriptorDigest(const Orvane::ParameterDescriptor& descriptor)
{
    GetParameterDescriptorDigestResponse digest;
    digest.set_result(RESULT_OK);
    VelkProtocolMessage::ParameterDescriptor* description = digest.mutable_value_descriptor();
    description->set_name(descriptor.GetName());
    // The engine's type number need not be the protocol's: the converter gives the stored number,
    // and that one is cast to the message's enum.
    const ParameterValue storedType = Orvane::sParameterTypeStorageConverter.ConvertValueToStorage(
        descriptor, ParameterValue::Int32(descriptor.GetParameterType()));
    description->set_type((VelkProtocolMessage::ParameterDescriptor::Type) storedType.ToInt32());
    description->set_can_modulate(descriptor.CanModulate());
    description->set_allow_undo(descriptor.AllowUndo());
    descriptor.GetMinValueAsParameterValue().ToMessageValue(description->mutable_min_value());
    descriptor.GetMaxValueAsParameterValue().ToMessageValue(description->mutable_max_value());
    description->set_unit_text(descriptor.GetUnitText());
    description->set_max_text_length(descriptor.GetMaxTextLength());
    if(const Orvane::ParameterControlTaper* taper = descriptor.GetControlTaper())
        taper->Store(*description->mutable_control_taper());
    for(int i = 0; i < descriptor.GetNumValueGroups(); ++i)
        description->add_value_group_name(descriptor.GetValueGroupName(i));
    // One text per value from the minimum up: with a range of 2 to 4, entry 0 belongs to value 2.
    // The group table below starts at 0 instead, so the same range gives it five entries; with a
    // maximum of 4096 or more it is left out.
    if(descriptor.GetParameterType() == Orvane::ParameterDescriptor::StringList)
        for(int v = descriptor.GetMinValue(); v <= descriptor.GetMaxValue(); ++v)
            digest.add_string_list_value(descriptor.ConvertValueToText(ParameterValue::Int32(v)));
    // The group of every value from 0 on, indexed by the value, when the range allows such a table.
    if(descriptor.GetNumValueGroups() > 0 && descriptor.GetMinValue() >= 0 && descriptor.GetMaxValue() < 4096)
        for(int v = 0; v <= descriptor.GetMaxValue(); ++v)
            digest.add_value_group(descriptor.GetValueGroupForParameterValue(ParameterValue::Int32(v)));
    std::vector<ParameterValue> valid;
    if(descriptor.GetValidValues(valid))
        for(const ParameterValue& each : valid)
            each.ToMessageValue(digest.add_valid_value());
    if(const int32_t* types = descriptor.GetAssociatedDatabaseTypes())
        for(; *types != 0; ++types)
            digest.add_associated_database_type(*types);
    return digest;
}

// --- what the engine announces ---

void EngineInstrument::ObjectValueChanged(Object* object, Object::ChangeType)
{
    // Read once and used for both fields, so that the value and its text belong together.
    const ParameterValue value = object->GetValue();
    Publish((int64_t) object->GetObjectID(),
            [&](ServerPublishMessage& message)
            {
                value.ToMessageValue(message.mutable_object_value_changed()->mutable_value());
                message.mutable_object_value_changed()->set_value_as_text(object->ConvertValueToText(value));
            });
}

// An object without info is announced too, with the info field unset, so the client also hears
// when the info is gone.
void EngineInstrument::ObjectInfoChanged(Object* object)
{
    const ObjectInfo* info = object->GetObjectInfo();
    Publish((int64_t) object->GetObjectID(),
            [&](ServerPublishMessage& message)
            {
                auto* changed = message.mutable_object_info_changed();
                if(info != nullptr)
                    *changed->mutable_info() = *info;
            });
}

// The row ids are sent in any case, the UUIDs only when they are not null. One buffer serves both:
// the setters copy it, and copyTo() overwrites all 16 bytes.
void EngineInstrument::ObjectDatabaseIdChanged(Object* object)
{
    Publish((int64_t) object->GetObjectID(),
            [&](ServerPublishMessage& message)
            {
                auto* changed = message.mutable_object_database_id_changed();
                std::string bytes(16, '\0');
                if(!object->GetDatabaseUuid().isNull())
                {
                    object->GetDatabaseUuid().copyTo(bytes.data());
                    changed->set_uuid(bytes);
                }
                changed->set_row_id(object->GetDatabaseRowId());
                if(!object->GetCopiedFromDatabaseUuid().isNull())
                {
                    object->GetCopiedFromDatabaseUuid().copyTo(bytes.data());
                    changed->set_copied_from_uuid(bytes);
                }
                changed->set_copied_from_row_id(object->GetCopiedFromDatabaseRowId());
            });
}

void EngineInstrument::ObjectRecallStarted(Object* object)
{
    Publish((int64_t) object->GetObjectID(),
            [](ServerPublishMessage& message) { message.mutable_object_recall_started(); });
}

void EngineInstrument::ObjectRecallCompleted(Object* object)
{
    Publish((int64_t) object->GetObjectID(),
            [](ServerPublishMessage& message) { message.mutable_object_recall_completed(); });
}

// Sends the whole undo state, not what changed, so the latest message is enough for a client. The
// argument is not needed, as this object registers with tree->undoManager alone.
void EngineInstrument::ChangeBroadcasterChanged(Orvane::ChangeBroadcaster*)
{
    Orvane::UndoManager& undo = tree->undoManager;
    Publish(kUndoManagerId,
            [&](ServerPublishMessage& message)
            {
                UndoStatus* status = message.mutable_undo_status_changed()->mutable_status();
                status->set_can_undo(undo.CanUndo());
                status->set_can_redo(undo.CanRedo());
                status->set_undo_description(undo.GetUndoDescription());
                status->set_redo_description(undo.GetRedoDescription());
                status->set_is_dirty(undo.IsDirty());
            });
}

namespace
{
template <class Field>
void CopyRows(const Orvane::SparseSet<int64_t>& rows, Field* field)
{
    Orvane::ProtobufUtil::CopySparseSet(rows, field);
}
} // namespace

// This and the two callbacks below publish under the same id, 1; the submessage they fill tells
// added, removed and changed rows apart, and one message carries the whole set.
void EngineInstrument::SoundLibrarySoundAdded(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows)
{
    Publish(1, [&](ServerPublishMessage& message)
            { CopyRows(rows, message.mutable_sound_library_sound_added()->mutable_id_range()); });
}

void EngineInstrument::SoundLibrarySoundRemoved(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows)
{
    Publish(1, [&](ServerPublishMessage& message)
            { CopyRows(rows, message.mutable_sound_library_sound_removed()->mutable_id_range()); });
}

void EngineInstrument::SoundLibrarySoundChanged(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows)
{
    Publish(1, [&](ServerPublishMessage& message)
            { CopyRows(rows, message.mutable_sound_library_sound_changed()->mutable_id_range()); });
}

} // namespace EngineInstrument
