/*
 * Checks how an object in a server tree is saved to the sound library and loaded back, with its
 * row, its stored file, its cached ObjectInfo and its link to the record it was copied from kept
 * in step. StoredList is the object under test and opens some of its base's inner state; the
 * fixture hangs it under a root and listens to the library, so a test can compare the row, the
 * file, the object's ids and the counted notices after one call. Later tests put a write between
 * two steps of a load through hooks, or kill a child process at a chosen step of its save. Hooks
 * and listeners capture locals of a test, so they are taken off before those locals go, and the
 * library singletons are reset before a library is opened under another root.
 */
#include "Database/DatabaseObject.h"
#include "Database/SoundList.pb.h"
#include "EngineTestKit.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoManager.h"
#include "Parameter/Descriptors/NameStringParameterDescriptor.h"
#include "Parameter/StringParameterDescriptor.h"
#include "Parameter/ValueParameters.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Object/ServerObjectTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/UUIDGenerator.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace DatabaseObjectTesting
{
using Orvane::DatabaseObject;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::ServerObject;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;
using Record = VelkProtocolMessage::SoundDatabase::Record;
using VelkProtocolMessage::ObjectInfo;
namespace fs = std::filesystem;

/** Counts the database notifications of an object. */
class ObjectEvents : public Object::Listener
{
public:
    // Counts notices and does not look at the object, so a test takes the counter before a call
    // and expects an exact difference after it. Calls such as SetName raise notices of their own
    // and have to come before that reading.
    void ObjectInfoChanged(Object*) override { ++infoChanged; }
    void ObjectDatabaseIdChanged(Object*) override { ++idChanged; }

    // Atomic because some tests edit and save objects from other threads, where these callbacks
    // may run while the test's thread reads the counters.
    std::atomic<int> infoChanged{0};
    std::atomic<int> idChanged{0};
};

/** Collects the rows the library announces. */
class LibraryEvents : public SoundLibraryBase::Listener
{
public:
    // Rows are appended in the order they are announced and repeats are kept. A comparison with a
    // vector of one row therefore also proves that the row was announced once and that no other
    // row came with it.
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { Append(added, rows); }
    void SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { Append(changed, rows); }

    std::vector<int64_t> added;
    std::vector<int64_t> changed;

private:
    // Walks the set by position, GetValue(i) giving the id at place i. Two announcements of row 5
    // leave {5, 5}, so a doubled notice shows up in the comparison.
    static void Append(std::vector<int64_t>& to, const SparseSet<int64_t>& rows)
    {
        for(int64_t i = 0; i < rows.Size(); ++i)
            to.push_back(rows.GetValue(i));
    }
};

/** A root with an undo manager that records the sub-rate pauses of its children. */
class PausingRoot : public ServerObjectTest::TestRoot
{
public:
    using TestRoot::TestRoot;
    // The method is const but hands out a pointer that can change the manager, which is why
    // undoManager is declared mutable below.
    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    // Runs the task at once on the calling thread, with paused true for just that time.
    // StoredList::Recall reads the flag through its parent, and that is how a test learns whether
    // a load took place inside a pause.
    void PauseSubrateWhileRunningTask(const std::function<void()>& task) override
    {
        ++pauses;
        paused = true;
        task();
        paused = false;
    }

    mutable Orvane::UndoManager undoManager{30000, 30};
    int pauses = 0;
    bool paused = false;
};

using StoredListBase = Orvane::StorableServerObject<VelkProtocolMessage::SoundList, DatabaseObject<ServerObject>, true>;

/** A stored object bound to the sound table: "Name" and a second text child named "Name2" (the list's note),
    stored with the link in copied_from_uuid. It can act as a database reference and remembers whether its
    recalls ran inside a sub-rate pause. */
class StoredList : public StoredListBase
{
public:
    // The second child's name begins with the whole name of the first, so code that picked the
    // name child by a prefix would also take the note for a name;
    // OnlyTheNameChildRenamesTheCachedObjectInfo would then fail.
    explicit StoredList(const char* objectName = "List") : StoredListBase(objectName)
    {
        RegisterParameter(nameParameter, "Name", &Orvane::NameStringParameterDescriptor::Instance,
                          ParameterValue::String(""), Enabled);
        RegisterParameter(noteParameter, "Name2", &noteDescriptor, ParameterValue::String(""), Enabled);
        // Added after both registrations, so notices those may raise are not counted.
        AddListener(&events);
    }
    ~StoredList() override
    {
        RemoveListener(&events); // a member, gone before the base notifies the deletion
        // The order matters: this runs while the object's own members still exist. The two
        // parameters are members of this class and are destroyed before the base class is, so the
        // next line takes them off the child list first; otherwise the base would be left with
        // children that are gone.
        PrepareForDestruction();
        RemoveChildObject(0, GetNumChildObjects(), false);
    }

    const int32_t* GetAssociatedDatabaseTypes() const override
    {
        // The caller gets a bare pointer without a length, so the 0 marks the end of the list. The
        // array is static because the pointer has to stay valid after the call.
        static const int32_t types[] = {VelkProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST, 0};
        return types;
    }
    // Switched by a test through the public field; with false, the default, the object is an
    // ordinary one that holds a copy.
    bool IsDatabaseReference() const override { return reference; }
    // Counts the library's calls, which tells whether the object has joined the library's
    // listeners. It does not call the base's version.
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>&) override { ++soundsAddedHeard; }

    void Store(VelkProtocolMessage::SoundList& message) const override
    {
        message.set_name(nameParameter.GetRawValue());
        message.set_note(noteParameter.GetRawValue());
        // StoreCopiedFromUuid leaves the string alone when there is no link to an existing row, so
        // a fresh message then keeps an empty field, and Recall turns an empty field into no link.
        StoreCopiedFromUuid(*message.mutable_copied_from_uuid());
    }
    void Recall(const VelkProtocolMessage::SoundList& message) override
    {
        // The cast gives null when the object has no parent or a parent of another type, and the
        // flag then keeps its former value. A test that relies on it sets it to false before the
        // load.
        if(const auto* root = dynamic_cast<const PausingRoot*>(GetParentObject()))
            recalledWhilePaused = root->paused;
        // The values are set as Internal changes whatever started the load. The single undo step
        // of a user's copy therefore has to come from CopyFromDatabase, not from here.
        nameParameter.SetValue(ParameterValue::String(message.name()), Internal);
        noteParameter.SetValue(ParameterValue::String(message.note()), Internal);
        RecallCopiedFromUuid(message.copied_from_uuid());
    }

    std::string Name() const { return nameParameter.GetRawValue(); }
    std::string Note() const { return noteParameter.GetRawValue(); }
    // Reads the cached record directly. GetObjectInfo may first load the info of a linked record,
    // so it could hide what the object really held at that moment.
    std::string CachedName() const { return mDatabaseRecord.info().name(); }
    // 0 means that no load or save is under way; 2 is the value ReplacingDuringLoad waits for
    // while a load runs. A failed call has to bring it back to 0.
    int Operation() const { return mDatabaseOperation.load(); }
    // Tries the mutex without waiting and gives it back at once, so a lock left behind by a failed
    // operation shows as false instead of hanging the test.
    bool ObjectInfoMutexFree()
    {
        if(!mObjectInfoMutex.try_lock())
            return false;
        mObjectInfoMutex.unlock();
        return true;
    }
    void SetName(const std::string& text) { nameParameter.SetValue(ParameterValue::String(text), Internal); }
    void SetNote(const std::string& text) { noteParameter.SetValue(ParameterValue::String(text), Internal); }

    // Declared before noteParameter, which is registered with this descriptor's address. Members
    // are destroyed in reverse order, so the descriptor outlives the parameter.
    Orvane::StringParameterDescriptor noteDescriptor{"Note", 0};
    Orvane::StringParameter nameParameter;
    Orvane::StringParameter noteParameter;
    ObjectEvents events;
    bool reference = false;
    int soundsAddedHeard = 0;
    bool recalledWhilePaused = false;
};

/** A library in a temporary folder, a context whose root holds one stored list, and a product trusting its
    clock. */
class DatabaseObjectTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    using Record = VelkProtocolMessage::SoundDatabase::Record;
    using ObjectInfo = VelkProtocolMessage::ObjectInfo;

    // The clock is marked as trusted before the base sets the library up. The library listener is
    // added last, so rows announced during set-up do not appear among the rows a test expects.
    void SetUp() override
    {
        product.dateTimeValid = true;
        SoundLibraryFixture::SetUp();
        Object* children[] = {&list};
        root.AddChildObjects(children, 1, -1);
        library->listeners.Add(&libraryEvents);
    }
    // The listener is removed while the library still exists, since the base's TearDown comes
    // next. A test that replaces the library has to store the new one in the library member and
    // add the listener again, or this line works on the wrong object.
    void TearDown() override
    {
        library->listeners.Remove(&libraryEvents);
        SoundLibraryFixture::TearDown();
    }

    // The three times share one value, by default 1000, which is far below the present time. A
    // test can thus tell a time that was kept (1000) from one that a save wrote (at least the
    // value of Now() taken before it).
    static ObjectInfo Info(const Poco::UUID& uuid, const std::string& name, uint64_t time = 1000)
    {
        ObjectInfo info;
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        info.add_tag("Warm");
        info.set_author("Someone");
        info.set_created_unix_time(time);
        info.set_last_modified_unix_time(time);
        info.set_last_accessed_unix_time(time);
        return info;
    }

    // A sound list row and, unless the file name is null, its stored file holding that name and the note.
    int64_t AddSound(const Poco::UUID& uuid, const std::string& recordName, const char* fileName = nullptr,
                     const std::string& note = std::string(), const std::string& copiedFrom = std::string())
    {
        // The record takes recordName while the stored message takes fileName, so a test that
        // gives two different names can see which of the two sources a load used.
        Record record;
        record.set_data_type(VelkProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST);
        *record.mutable_info() = Info(uuid, recordName);
        // A null file name leaves a row without a file, which the tests of failed loads and of
        // collection items need. An empty string is not null and still writes a file with an empty
        // name.
        if(fileName != nullptr)
        {
            VelkProtocolMessage::SoundList stored;
            stored.set_name(fileName);
            stored.set_note(note);
            stored.set_copied_from_uuid(copiedFrom);
            // The file's header gets the same ObjectInfo as the row, so row and file agree on UUID
            // and record name even where the message inside holds another name.
            EXPECT_TRUE(Orvane::StorableObjectBase::WriteToFileStatic(FileOf(uuid), stored, "SoundList", 0,
                                                                      &record.info(), true));
        }
        return AddRecord(record);
    }

    std::string FileOf(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    // A row that cannot be read reports a failure and yields the record as it stands, so the
    // comparisons after the call fail in their turn instead of ending the test here.
    Record ReadRow(int64_t row)
    {
        Record record;
        EXPECT_TRUE(library->ReadRecord(row, record));
        return record;
    }

    // Passes an empty list of types, which stands here for no filter, so rows of other data types
    // would be counted as well.
    int64_t NumRows()
    {
        SoundLibraryBase::Rows rows;
        library->GetIdsMatchingDataTypes({}, rows);
        return rows.Size();
    }

    static Poco::UUID UuidOf(const ObjectInfo& info)
    {
        Poco::UUID uuid;
        Orvane::UuidUtil::CopyFromBytes(info.uuid(), uuid);
        return uuid;
    }

    // Whether the context lock is free for another thread.
    bool ContextLockFree()
    {
        // The attempt is made on another thread because the lock is recursive: a thread that
        // already held it could take it again, and the probe would wrongly report it free. The
        // join comes before the result is read, so the flag needs no guard.
        bool taken = false;
        std::thread(
            [&]
            {
                taken = context.GetLock().try_lock();
                if(taken)
                    context.GetLock().unlock();
            })
            .join();
        return taken;
    }

    // Whole seconds. A written time is checked between a value taken before the save and one taken
    // after it: a save that starts at second 100 and ends at second 101 may carry either, and an
    // exact comparison would fail now and then.
    static uint64_t Now() { return static_cast<uint64_t>(std::time(nullptr)); }

    // Members are destroyed in reverse order, so the list goes before its root, the root before
    // its context, and the context before the product. Keep that order when adding members.
    EngineTestKit::TestProduct product;
    Orvane::Context context;
    // Hides the base fixture's own root, the temporary folder; a test that needs the folder writes
    // SoundLibraryFixture::root.
    PausingRoot root{&context};
    StoredList list;
    LibraryEvents libraryEvents;
    const Poco::UUID firstUuid{"11111111-0000-4000-8000-000000000001"};
    const Poco::UUID secondUuid{"22222222-0000-4000-8000-000000000002"};
};
} // namespace DatabaseObjectTesting

using DatabaseObjectTesting::DatabaseObjectTest;
using DatabaseObjectTesting::StoredList;
using Orvane::Object;
using Orvane::SoundLibraryBase;
using Orvane::SparseSet;

TEST_F(DatabaseObjectTest, WritingAFreshObjectInsertsARecordAndLeavesTheObjectACopyLinkedToIt)
{
    list.SetName("Bright pad");
    list.SetNote("first note");
    const uint64_t before = Now();
    // Row id 0 without a UUID asks for a new record under a new UUID. The object does not become
    // that record: its own row id stays 0 and its own UUID null, while its copied-from link names
    // the new row.
    const int64_t row = list.WriteToDatabase(0, nullptr);

    ASSERT_GT(row, 0);
    const Record record = ReadRow(row);
    const Poco::UUID uuid = UuidOf(record.info());
    EXPECT_FALSE(uuid.isNull());
    EXPECT_EQ(record.info().name(), "Bright pad");
    EXPECT_EQ(record.data_type(), VelkProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST);
    EXPECT_GE(record.info().created_unix_time(), before);
    EXPECT_LE(record.info().created_unix_time(), Now());
    // The three times are equal, not merely close, so a save has to read the clock once and use
    // that value for each of them.
    EXPECT_EQ(record.info().last_modified_unix_time(), record.info().created_unix_time());
    EXPECT_EQ(record.info().last_accessed_unix_time(), record.info().created_unix_time());

    EXPECT_EQ(list.GetDatabaseRowId(), 0);
    EXPECT_TRUE(list.GetDatabaseUuid().isNull());
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), row);
    EXPECT_EQ(list.GetCopiedFromDatabaseUuid(), uuid);
    // The row id and the UUID of the link both change, yet the listeners are told once.
    EXPECT_EQ(list.events.idChanged, 1);
    EXPECT_EQ(libraryEvents.added, std::vector<int64_t>{row});
    EXPECT_TRUE(libraryEvents.changed.empty());

    // The stored file of the new UUID carries the object and the record's ObjectInfo.
    VelkProtocolMessage::SoundList stored;
    ObjectInfo storedInfo;
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadFromFileStatic(FileOf(uuid), stored, "SoundList", 0, &storedInfo));
    EXPECT_EQ(stored.note(), "first note");
    EXPECT_EQ(storedInfo.uuid(), record.info().uuid());
    EXPECT_EQ(storedInfo.created_unix_time(), record.info().created_unix_time());
}

TEST_F(DatabaseObjectTest, AWriteUnderARowIdThatNamesNoRowWritesNothingAndNewRowsStillCome)
{
    const int64_t row = AddSound(firstUuid, "Own", "Own", "old note");
    list.SetNote("new note");
    // The largest possible id, a negative one, and the id just past the existing row: three values
    // that name no row. A refused save returns 0, and neither the object's identity nor its link
    // may move.
    for(const int64_t rowId : {std::numeric_limits<int64_t>::max(), int64_t(-7), row + 1})
    {
        SCOPED_TRACE(rowId);
        EXPECT_EQ(list.WriteToDatabase(rowId, nullptr), 0);
        EXPECT_EQ(NumRows(), 1);
        EXPECT_EQ(list.GetDatabaseRowId(), 0);
        EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), 0);
    }
    EXPECT_TRUE(libraryEvents.added.empty());
    EXPECT_TRUE(libraryEvents.changed.empty());

    // SQLite normally gives a new row the largest rowid plus one. Had the largest 64-bit id been
    // inserted above, there would be no next id, so a plain save that gets a larger id than the
    // first row shows that the table was left usable.
    const int64_t added = list.WriteToDatabase(0, nullptr);
    EXPECT_GT(added, row);
    EXPECT_EQ(NumRows(), 2);
}

TEST_F(DatabaseObjectTest, WritingOverItsOwnRowKeepsTheRowTheLinkAndTheCreationTime)
{
    const int64_t row = AddSound(firstUuid, "Own", "Own", "old note");
    // With true the object takes the row's identity: its own row id and UUID become those of the
    // row, and no copied-from link is made. With false it keeps the identity it had and gets a
    // link to the row.
    ASSERT_TRUE(list.LoadFromDatabase(row, true));
    ASSERT_EQ(list.GetDatabaseRowId(), row);
    list.SetNote("new note");
    const int idChangesBefore = list.events.idChanged;

    const uint64_t before = Now();
    EXPECT_EQ(list.WriteToDatabase(row, nullptr), row);
    const Record record = ReadRow(row);
    EXPECT_EQ(UuidOf(record.info()), firstUuid);
    // The creation time is still the 1000 given by AddSound, while the modification time has moved
    // to the time of the save. That difference shows that the row was updated and not written
    // anew.
    EXPECT_EQ(record.info().created_unix_time(), 1000u);
    EXPECT_GE(record.info().last_modified_unix_time(), before);
    EXPECT_LE(record.info().last_modified_unix_time(), Now());
    EXPECT_EQ(NumRows(), 1);
    EXPECT_EQ(list.GetDatabaseRowId(), row);
    EXPECT_EQ(list.GetDatabaseUuid(), firstUuid);
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), 0);
    EXPECT_EQ(list.events.idChanged, idChangesBefore);
    EXPECT_EQ(libraryEvents.changed, std::vector<int64_t>{row});
    EXPECT_TRUE(libraryEvents.added.empty());
    VelkProtocolMessage::SoundList stored;
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadFromFileStatic(FileOf(firstUuid), stored, "SoundList", 0, nullptr));
    EXPECT_EQ(stored.note(), "new note");
}

TEST_F(DatabaseObjectTest, WithoutATrustedClockNewRecordsGetNoTimesAndExistingOnesKeepTheirs)
{
    // Set after SetUp, which turns the trust on. A save then has no time to write: the existing
    // row keeps its 1000 in all three fields, and a new row gets 0 in all three.
    product.dateTimeValid = false;
    const int64_t existing = AddSound(firstUuid, "Existing", "Existing");
    ASSERT_TRUE(list.LoadFromDatabase(existing, true));
    EXPECT_EQ(list.WriteToDatabase(existing, nullptr), existing);
    const ObjectInfo kept = ReadRow(existing).info();
    EXPECT_EQ(kept.created_unix_time(), 1000u);
    EXPECT_EQ(kept.last_modified_unix_time(), 1000u);
    EXPECT_EQ(kept.last_accessed_unix_time(), 1000u);

    StoredList fresh("Fresh");
    Object* children[] = {&fresh};
    root.AddChildObjects(children, 1, -1);
    const ObjectInfo added = ReadRow(fresh.WriteToDatabase(0, nullptr)).info();
    EXPECT_EQ(added.created_unix_time(), 0u);
    EXPECT_EQ(added.last_modified_unix_time(), 0u);
    EXPECT_EQ(added.last_accessed_unix_time(), 0u);
}

TEST_F(DatabaseObjectTest, AGivenUuidNamesTheRecordWritten)
{
    const int64_t existing = AddSound(firstUuid, "Existing", "Existing");
    // Row id 0 does not force an insert when a UUID is given: the UUID already has a row, so that
    // row is replaced and announced as changed. The second save below gives a UUID without a row,
    // and a row is added. In both cases the object ends with a link, not with an identity.
    EXPECT_EQ(list.WriteToDatabase(0, &firstUuid), existing);
    EXPECT_EQ(NumRows(), 1);
    EXPECT_EQ(libraryEvents.changed, std::vector<int64_t>{existing});
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), existing);

    const int64_t added = list.WriteToDatabase(0, &secondUuid);
    EXPECT_EQ(UuidOf(ReadRow(added).info()), secondUuid);
    EXPECT_EQ(libraryEvents.added, std::vector<int64_t>{added});
    EXPECT_EQ(list.GetCopiedFromDatabaseUuid(), secondUuid);
}

TEST_F(DatabaseObjectTest, LoadingAnotherRowKeepsTheIdentityTakesTheRecordAndLinksOnce)
{
    const int64_t own = AddSound(firstUuid, "Own", "Own");
    ASSERT_TRUE(list.LoadFromDatabase(own, true));
    // The stored name differs from the record's, and the file names a record it was copied from.
    const int64_t other = AddSound(secondUuid, "Record name", "File name", "other note", BytesOf(firstUuid));
    const int idChanges = list.events.idChanged;

    // The object already is the row own, so after this load its identity is still own, while its
    // contents and its link are those of other. The name comes from the record even though the
    // file holds another one.
    ASSERT_TRUE(list.LoadFromDatabase(other, false));
    EXPECT_EQ(list.GetDatabaseRowId(), own);
    EXPECT_EQ(list.GetDatabaseUuid(), firstUuid);
    EXPECT_EQ(list.GetObjectInfo()->name(), "Record name");
    EXPECT_EQ(list.Name(), "Record name");
    EXPECT_EQ(list.GetObjectInfo()->author(), "Someone");
    EXPECT_EQ(list.Note(), "other note");
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), other); // the file's copied_from_uuid is not recalled
    EXPECT_EQ(list.GetCopiedFromDatabaseUuid(), secondUuid);
    EXPECT_EQ(list.events.idChanged, idChanges + 1);

    // Loading the same row again leaves the link as it is, so no id notice is expected.
    // RecallCopiedFromUuid differs here: it notifies even for an unchanged link.
    ASSERT_TRUE(list.LoadFromDatabase(other, false));
    EXPECT_EQ(list.events.idChanged, idChanges + 1);
}

TEST_F(DatabaseObjectTest, AMakerItemWithoutAFileOfItsOwnLoadsFromItsCollectionFile)
{
    // The last number is the item's place in the collection file, counted from 0, so 2 picks the
    // third message, with the note "note 2". The value 0xFFFFFFFF in the same place gives the id
    // of the collection file itself.
    const Poco::UUID item = Orvane::VelkUuid(0, 6, 3, 2);
    const Poco::UUID collection = Orvane::VelkUuid(0, 6, 3, 0xFFFFFFFF);
    std::vector<std::string> items;
    for(int i = 0; i < 3; ++i)
    {
        VelkProtocolMessage::SoundList stored;
        stored.set_name("Item " + std::to_string(i));
        stored.set_note("note " + std::to_string(i));
        items.push_back(stored.SerializeAsString());
    }
    std::filesystem::create_directories(std::filesystem::path(FileOf(collection)).parent_path());
    Orvane::StorageTest::WriteWholeFile(FileOf(collection),
                                        Orvane::StorageTest::Container({{"SoundList", 0, 3}}, items));
    // Added without a file name, so the item has a row but no file of its own, and the load has to
    // turn to the collection file.
    const int64_t row = AddSound(item, "Record name");

    // Falling back to the collection file is an ordinary load, so nothing may be printed about the
    // missing file.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(list.LoadFromDatabase(row, false));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "") << "the item's load spoke of a file it does not have";
    EXPECT_EQ(list.Note(), "note 2");
    EXPECT_EQ(list.Name(), "Item 2"); // this path does not put the record's name back
    EXPECT_EQ(list.CachedName(), "Item 2");
}

// A link put at the collection file's folder (to a folder holding a collection file of the same name) loads nothing
// from outside the library, and the refusal is said.
TEST_F(DatabaseObjectTest, AMakerItemBehindALinkedCollectionFolderLoadsNothingAndSaysWhy)
{
    const Poco::UUID item = Orvane::VelkUuid(0, 6, 3, 0);
    const Poco::UUID collection = Orvane::VelkUuid(0, 6, 3, 0xFFFFFFFF);
    VelkProtocolMessage::SoundList stored;
    stored.set_name("Outside item");
    stored.set_note("outside note");
    const std::filesystem::path folder = std::filesystem::path(FileOf(collection)).parent_path();
    const std::filesystem::path& temporary = SoundLibraryFixture::root.path;
    // A sibling of the fixture's temporary folder, hence outside the library's root. Its name is
    // built from that folder's name, which keeps it apart from the folders of other runs.
    const std::filesystem::path outside = temporary.parent_path() / (temporary.filename().string() + "-outside");
    std::filesystem::create_directories(outside);
    Orvane::StorageTest::WriteWholeFile(
        (outside / std::filesystem::path(FileOf(collection)).filename()).string(),
        Orvane::StorageTest::Container({{"SoundList", 0, 1}}, {stored.SerializeAsString()}));
    std::filesystem::create_directories(folder.parent_path());
    // The link can be created only where nothing stands, so the parent folder is made first and
    // whatever lies at the folder's place is removed before the link is put there.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory_symlink(outside, folder);
    const int64_t row = AddSound(item, "Record name");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(list.LoadFromDatabase(row, false));
    const std::string said = testing::internal::GetCapturedStderr();
    // The outside folder does not lie within the fixture's temporary folder, so the test removes
    // it itself, once the load is over and before the checks.
    std::filesystem::remove_all(outside);
    EXPECT_NE(list.Note(), "outside note");
    EXPECT_NE(said.find("is a symbolic link"), std::string::npos) << said;
}

TEST_F(DatabaseObjectTest, AnIdNamingABankOrCollectionFileSavesNothingAndLeavesTheFile)
{
    // A flat bank's file, a collection's file and a sample data file of a collection.
    const Poco::UUID files[] = {Orvane::VelkUuid(0, 1, 3, 0xFFFFFFFF), Orvane::VelkUuid(0, 6, 3, 0xFFFFFFFF),
                                Orvane::VelkUuid(0, 4, 3, 7)};
    for(const Poco::UUID& uuid : files)
    {
        SCOPED_TRACE(uuid.toString());
        std::filesystem::create_directories(std::filesystem::path(FileOf(uuid)).parent_path());
        // The file gets known bytes and no row, so an overwrite shows when the bytes are compared
        // after the refused save.
        Orvane::StorageTest::WriteWholeFile(FileOf(uuid), "bank bytes");
        list.SetName("Over a bank");
        // Taken after SetName, which changes the cached name. The comparison below then covers
        // just what the refused save might have changed.
        const std::string infoBefore = list.GetObjectInfo()->SerializeAsString();

        EXPECT_EQ(list.WriteToDatabase(0, &uuid), 0);
        EXPECT_EQ(Orvane::StorageTest::ReadWholeFile(FileOf(uuid)), "bank bytes");
        EXPECT_EQ(list.GetObjectInfo()->SerializeAsString(), infoBefore);
    }
    EXPECT_EQ(NumRows(), 0);
    EXPECT_TRUE(libraryEvents.added.empty());
    EXPECT_EQ(list.events.idChanged, 0);
}

// A save passes the checks an import of the same sound passes: a row id names one sound for ever, a sound has one
// row, and an id of an installed collection's space stays the collection's. Each refusal is said, writes nothing and
// leaves the object as it was.
TEST_F(DatabaseObjectTest, ASaveByAnOldIdAnotherSoundsRowOrACollectionsIdIsRefusedAndSaid)
{
    const Poco::UUID collection = Orvane::VelkUuid(0, 6, 3, 0xFFFFFFFF);
    std::filesystem::create_directories(std::filesystem::path(FileOf(collection)).parent_path());
    VelkProtocolMessage::SoundList item;
    item.set_name("Item 0");
    Orvane::StorageTest::WriteWholeFile(FileOf(collection),
                                        Orvane::StorageTest::Container({{"SoundList", 0, 1}}, {item.SerializeAsString()}));
    const int64_t first = AddSound(firstUuid, "First", "First");
    const int64_t second = AddSound(secondUuid, "Second", "Second");
    const Poco::UUID thirdUuid{"33333333-0000-4000-8000-000000000003"};
    // The collection file holds one item, number 0. Number 9 falls in the same range of ids but
    // names no item, so it tests a refusal by range and not by an existing item.
    const Poco::UUID itemOutsideTheCollection = Orvane::VelkUuid(0, 6, 3, 9);
    // A snapshot of each row id with its sound's UUID. Comparing two snapshots finds an added row,
    // a lost row and a row that now holds another sound.
    const auto rows = [&]
    {
        std::map<int64_t, Poco::UUID> uuids;
        SoundLibraryBase::Rows ids;
        library->GetIdsMatchingDataTypes({}, ids);
        for(int64_t k = 0; k < ids.Size(); ++k)
            uuids[ids.GetValue(k)] = UuidOf(ReadRow(ids.GetValue(k)).info());
        return uuids;
    };
    // After a rebuild, a row id handed out earlier no longer counts as valid, even if a row with
    // the same number exists. The list still holds such an id in the last case.
    const auto rebuild = [&]
    {
        SoundLibraryBase::ImportOption option;
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->RebuildDatabase(option, result));
    };
    // before is null when the case needs no preparation; said is a part of the message that the
    // refusal has to print, so a save refused for a different reason fails the case.
    struct Case
    {
        const char* name;
        std::function<void()> before;
        std::function<int64_t()> save;
        const char* said;
    };
    // The rebuild case stands last because it makes the row ids used by the earlier cases stale.
    const Case cases[] = {
        {"its own UUID into another sound's row", nullptr, [&] { return list.WriteToDatabase(second, nullptr); },
         "is the id of the sound of row"},
        {"a new UUID into another sound's row", nullptr, [&] { return list.WriteToDatabase(second, &thirdUuid); },
         "its row id names another sound"},
        {"an item the installed collection does not have", nullptr,
         [&] { return list.WriteToDatabase(0, &itemOutsideTheCollection); },
         "its id lies in the ids of an installed sample bank or collection"},
        {"its row id given before a rebuild", rebuild, [&] { return list.WriteToDatabase(first, nullptr); },
         "was given before the sound library was rebuilt"},
    };
    // Gives the list the identity of the first sound, which makes a save into the second row a
    // conflict between two sounds.
    ASSERT_TRUE(list.LoadFromDatabase(first, true));
    list.SetNote("saved note");
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        if(c.before)
            c.before();
        // Read after the preparation, so the changes a rebuild makes are not held against the
        // save.
        const std::map<int64_t, Poco::UUID> before = rows();
        const int64_t ownRow = list.GetDatabaseRowId();
        const Poco::UUID ownUuid = list.GetDatabaseUuid();
        testing::internal::CaptureStderr();
        const int64_t written = c.save();
        const std::string said = testing::internal::GetCapturedStderr();
        // The capture took the text away from the console; this prints it again for the test's
        // log.
        std::cout << said;
        EXPECT_EQ(written, 0);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(rows(), before) << "a row was added or changed its sound";
        // Inserting into the set fails for a UUID that is already there, which finds a sound with
        // two rows. The count after the loop adds one for each of the two original sounds, so 2
        // means that both are still present.
        std::set<Poco::UUID> uuids;
        for(const auto& [row, uuid] : before)
            EXPECT_TRUE(uuids.insert(uuid).second) << "the sound " << uuid.toString() << " has two rows";
        EXPECT_EQ(uuids.count(firstUuid) + uuids.count(secondUuid), 2u);
        EXPECT_EQ(list.GetDatabaseRowId(), ownRow);
        EXPECT_EQ(list.GetDatabaseUuid(), ownUuid);
    }
    EXPECT_FALSE(std::filesystem::exists(FileOf(thirdUuid)));
    EXPECT_FALSE(std::filesystem::exists(FileOf(itemOutsideTheCollection)));
    VelkProtocolMessage::SoundList stored;
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadFromFileStatic(FileOf(firstUuid), stored, "SoundList", 0, nullptr));
    // AddSound stored the first sound with an empty note, while the list has held "saved note"
    // since before the refused saves. An empty note therefore proves that none of them reached the
    // file.
    EXPECT_EQ(stored.note(), "") << "a refused save wrote its file";
}

TEST_F(DatabaseObjectTest, FailedLoadsTouchNothingOrOnlyTakeTheRecord)
{
    const int64_t withoutFile = AddSound(firstUuid, "No file");
    const int64_t broken = AddSound(secondUuid, "Broken file");
    std::filesystem::create_directories(std::filesystem::path(FileOf(secondUuid)).parent_path());
    Orvane::StorageTest::WriteWholeFile(FileOf(secondUuid), "Velk but nothing that reads");
    // A sound list whose stored message is over the library's limit: refused before it is parsed.
    const Poco::UUID hugeUuid = Poco::UUIDGenerator::defaultGenerator().createOne();
    // The note alone has 2 << 20 = 2097152 bytes. The file itself is well formed, so the load
    // fails by size and not by damage.
    const int64_t huge = AddSound(hugeUuid, "Huge", "Huge", std::string(2 << 20, 'n'));

    struct Case
    {
        const char* name;
        int64_t row;
        const char* recordName; // null: the record is not taken
    };
    const Case cases[] = {
        {"unknown row", 999, nullptr},
        {"missing file and no collection file", withoutFile, "No file"},
        {"file that does not read", broken, "Broken file"},
        {"stored message over the limit", huge, "Huge"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredList object("Case");
        Object* children[] = {&object};
        root.AddChildObjects(children, 1, -1);
        object.SetName("Before");
        // Read after SetName, which raises a notice of its own.
        const int infoChanges = object.events.infoChanged;

        EXPECT_FALSE(object.LoadFromDatabase(c.row, false));
        EXPECT_EQ(object.Operation(), 0);
        EXPECT_EQ(object.Name(), "Before");
        // The record is taken before the file is read, so a load that fails at the file leaves the
        // record's name in the cache while the name parameter still says "Before". A row that does
        // not exist changes neither and raises no notice.
        EXPECT_EQ(object.CachedName(), c.recordName != nullptr ? c.recordName : "Before");
        EXPECT_EQ(object.events.infoChanged, infoChanges + (c.recordName != nullptr ? 1 : 0));
        EXPECT_EQ(object.events.idChanged, 0);
        EXPECT_EQ(object.GetDatabaseRowId(), 0);
        EXPECT_TRUE(object.GetDatabaseUuid().isNull());
    }
}

namespace
{
// The process's peak resident memory in bytes (VmHWM); -1 when it cannot be read.
long long DatabaseObjectPeakResidentBytes()
{
    // The line gives the value in kilobytes. For "VmHWM: 1234 kB", substr(6) drops the label,
    // stoll skips the blanks and stops before the unit, and 1234 * 1024 gives 1263616 bytes.
    std::ifstream status("/proc/self/status");
    for(std::string line; std::getline(status, line);)
        if(line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    return -1;
}
} // namespace

// A stored sound list followed by 2 GB (sparse): the load refuses it before reading it, naming the path and both
// sizes; the peak resident memory, reset before, grows by less than 100 MB.
TEST_F(DatabaseObjectTest, ALoadRefusesAFileLongerThanItsHeaderDeclaresBeforeReadingIt)
{
    const int64_t row = AddSound(firstUuid, "Long", "Long");
    const std::string path = FileOf(firstUuid);
    // Taken before the file grows, so it is the length that the header declares; the message is
    // later expected to name both this and the new length.
    const auto declared = std::filesystem::file_size(path);
    std::filesystem::resize_file(path, declared + 2000000000ull); // costs no disk
    StoredList object("Long");
    Object* children[] = {&object};
    root.AddChildObjects(children, 1, -1);
    object.SetName("Before");

    // The peak is a high-water mark, so without a reset the memory used by earlier tests could
    // hide what this load takes. Linux resets it when 5 is written here; the flush forces the
    // write at once, so a refusal by the system is seen and the test is skipped.
    if(!(std::ofstream("/proc/self/clear_refs") << "5").flush())
        GTEST_SKIP() << "the peak resident memory cannot be reset here";
    const long long peakBefore = DatabaseObjectPeakResidentBytes();
    ASSERT_GT(peakBefore, 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(object.LoadFromDatabase(row, false));
    const std::string said = testing::internal::GetCapturedStderr();
    // The limit is 100 << 20 = 104857600 bytes, while reading the whole file would take about
    // 2000000000, so the check leaves ample room for other allocations.
    EXPECT_LT(DatabaseObjectPeakResidentBytes() - peakBefore, 100ll << 20);
    EXPECT_EQ(object.Name(), "Before");
    EXPECT_NE(said.find("The file of the sound '" + path + "' cannot be read: it is " +
                        std::to_string(declared + 2000000000ull) + " bytes long, and its header declares " +
                        std::to_string(declared) + " bytes"),
              std::string::npos)
        << said;
}

TEST_F(DatabaseObjectTest, OnlyTheNameChildRenamesTheCachedObjectInfo)
{
    list.SetName("Renamed");
    EXPECT_EQ(list.GetObjectInfo()->name(), "Renamed");
    EXPECT_EQ(list.events.infoChanged, 1);

    list.SetNote("Not a name");
    EXPECT_EQ(list.GetObjectInfo()->name(), "Renamed");
    EXPECT_EQ(list.events.infoChanged, 1);

    // Setting the ObjectInfo renames the child but cannot change the UUID.
    ObjectInfo info = Info(firstUuid, "From the info");
    list.SetObjectInfo(info);
    EXPECT_EQ(list.Name(), "From the info");
    EXPECT_EQ(list.GetObjectInfo()->author(), "Someone");
    EXPECT_TRUE(list.GetDatabaseUuid().isNull());
}

TEST_F(DatabaseObjectTest, RecallingTheLinkTakesSixteenBytesOnlyAndAlwaysNotifies)
{
    const int64_t row = AddSound(firstUuid, "Linked");
    struct Case
    {
        const char* name;
        std::string bytes;
        Poco::UUID uuid;
        int64_t row;
    };
    const Case cases[] = {
        {"UUID of a record", BytesOf(firstUuid), firstUuid, row},
        {"UUID without a record", BytesOf(secondUuid), secondUuid, 0},
        {"15 bytes", BytesOf(firstUuid).substr(0, 15), Poco::UUID::null(), 0},
        {"no bytes", std::string(), Poco::UUID::null(), 0},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Passing through another UUID first makes the next call a real change, whatever link the
        // previous case left, so each case starts from the same link. The first case then recalls
        // the very link that is already set and still expects one notice.
        list.SetCopiedFromUuid(secondUuid);
        list.SetCopiedFromUuid(firstUuid);
        ASSERT_EQ(list.GetCopiedFromDatabaseRowId(), row);
        const int idChanges = list.events.idChanged;
        list.RecallCopiedFromUuid(c.bytes);
        EXPECT_EQ(list.GetCopiedFromDatabaseUuid(), c.uuid);
        EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), c.row);
        EXPECT_EQ(list.events.idChanged, idChanges + 1);
    }
}

TEST_F(DatabaseObjectTest, StoringTheLinkWritesItOnlyWhileThereIsOne)
{
    std::string field = "kept";
    list.StoreCopiedFromUuid(field);
    EXPECT_EQ(field, "kept");
    // A link may name a UUID that has no row; its row id is then 0 and it is not stored, so the
    // field keeps its marker text.
    list.SetCopiedFromUuid(firstUuid); // no record carries it yet
    list.StoreCopiedFromUuid(field);
    EXPECT_EQ(field, "kept");

    AddSound(firstUuid, "Linked");
    // The link is set again now that a row carries the UUID. It gets a row id this way and is
    // stored from then on, as the 16 raw bytes of the UUID.
    list.SetCopiedFromUuid(firstUuid);
    list.StoreCopiedFromUuid(field);
    EXPECT_EQ(field, BytesOf(firstUuid));
}

TEST_F(DatabaseObjectTest, CopyingAsAUserEditIsOneUndoStep)
{
    const int64_t row = AddSound(firstUuid, "Copied", "Copied", "copied note");
    // These are Internal changes and leave no undo step of their own; otherwise CanUndo would
    // still be true after the one Undo below.
    list.SetName("Old");
    list.SetNote("old note");

    ASSERT_TRUE(list.CopyFromDatabase(row, Object::UserEdit));
    EXPECT_EQ(list.Name(), "Copied");
    EXPECT_EQ(list.Note(), "copied note");
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), row);

    // One Undo has to bring back the name, the note and the link together, and nothing may be left
    // to undo after it. Redo restores the same three.
    ASSERT_TRUE(root.undoManager.Undo());
    EXPECT_EQ(list.Name(), "Old");
    EXPECT_EQ(list.Note(), "old note");
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), 0);
    EXPECT_TRUE(list.GetCopiedFromDatabaseUuid().isNull());
    EXPECT_FALSE(root.undoManager.CanUndo());

    ASSERT_TRUE(root.undoManager.Redo());
    EXPECT_EQ(list.Name(), "Copied");
    EXPECT_EQ(list.Note(), "copied note");
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), row);
}

TEST_F(DatabaseObjectTest, OtherChangeTypesLoadWhilePausedKeepingIdentityOnlyForTheirOwnRow)
{
    const int64_t own = AddSound(firstUuid, "Own", "Own");
    const int64_t other = AddSound(secondUuid, "Other", "Other");
    // Makes own the list's identity. Copying from that row reloads the object in place and makes
    // no link; copying from the other row keeps the identity but links to that row.
    ASSERT_TRUE(list.LoadFromDatabase(own, true));
    struct Case
    {
        const char* name;
        int64_t row;
        Object::ChangeType changeType;
        int64_t link; // keeping identity leaves the link alone
    };
    const Case cases[] = {
        {"own row, internal edit", own, Object::Internal, 0},
        {"other row, undo action", other, Object::UndoAction, other},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int pauses = root.pauses;
        // The flag keeps its value from the previous load, so without this reset the second case
        // could pass on the result of the first.
        list.recalledWhilePaused = false;
        EXPECT_TRUE(list.CopyFromDatabase(c.row, c.changeType));
        EXPECT_EQ(root.pauses, pauses + 1);
        EXPECT_TRUE(list.recalledWhilePaused);
        EXPECT_EQ(list.GetDatabaseRowId(), own);
        EXPECT_EQ(list.GetDatabaseUuid(), firstUuid);
        EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), c.link);
        EXPECT_EQ(list.Name(), ReadRow(c.row).info().name());
    }
    EXPECT_FALSE(root.undoManager.CanUndo());
}

TEST_F(DatabaseObjectTest, ObjectsJoinTheLibraryAtTheirFirstLoadWriteOrLazyObjectInfoLoad)
{
    const int64_t row = AddSound(firstUuid, "Linked", "Linked");
    struct Case
    {
        const char* name;
        std::function<void(StoredList&)> join;
    };
    const Case cases[] = {
        {"load", [&](StoredList& object) { EXPECT_TRUE(object.LoadFromDatabase(row, false)); }},
        {"write", [&](StoredList& object) { EXPECT_GT(object.WriteToDatabase(0, nullptr), 0); }},
        {"lazy ObjectInfo load",
         [&](StoredList& object)
         {
             object.SetCopiedFromUuid(firstUuid);
             EXPECT_EQ(object.GetObjectInfo()->name(), "Linked");
         }},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StoredList object("Joining");
        Object* children[] = {&object};
        root.AddChildObjects(children, 1, -1);
        // The call may load the info of a linked record, but this object has no link yet. The
        // announcement that follows must therefore not reach it.
        object.GetObjectInfo(); // without a link nothing is loaded and nothing joined
        library->NotifySoundAdded(row);
        EXPECT_EQ(object.soundsAddedHeard, 0);
        c.join(object);
        // Read after joining, because the write case announces a row of its own, which the object
        // may already have heard. One more announcement then has to count exactly one, which also
        // rules out joining twice.
        const int heard = object.soundsAddedHeard;
        library->NotifySoundAdded(row);
        EXPECT_EQ(object.soundsAddedHeard, heard + 1);
    }
}

TEST_F(DatabaseObjectTest, ADestroyedObjectLeavesTheLibraryAlsoDuringANotification)
{
    const int64_t row = AddSound(firstUuid, "Linked", "Linked");
    struct Deleter : SoundLibraryBase::Listener
    {
        // Destroys a listener of the library while the library is still going through its
        // listeners. Later calls find the pointer empty and do nothing.
        void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>&) override { doomed.reset(); }
        std::unique_ptr<StoredList> doomed;
    } deleter;
    library->listeners.Add(&deleter); // called before the objects that join below
    deleter.doomed = std::make_unique<StoredList>("Doomed");
    auto later = std::make_unique<StoredList>("Later");
    Object* children[] = {deleter.doomed.get(), later.get()};
    root.AddChildObjects(children, 2, -1);
    // The order of these two loads is the order of joining: the doomed object comes before the
    // later one. A loop that loses its place when the first is removed would miss the second or
    // call the destroyed one.
    ASSERT_TRUE(deleter.doomed->LoadFromDatabase(row, false));
    ASSERT_TRUE(later->LoadFromDatabase(row, false));

    library->NotifySoundAdded(row); // the first object dies inside this notification
    EXPECT_EQ(deleter.doomed, nullptr);
    EXPECT_EQ(later->soundsAddedHeard, 1);
    library->NotifySoundAdded(row);
    EXPECT_EQ(later->soundsAddedHeard, 2);

    // Now the object is destroyed outside a notification, and the next announcement must not reach
    // it either.
    later.reset();
    library->NotifySoundAdded(row);
    library->listeners.Remove(&deleter);
}

TEST_F(DatabaseObjectTest, AReferenceReloadsWhenItsRowChangesButNotFromItsOwnWrite)
{
    const int64_t row = AddSound(firstUuid, "Referenced", "Referenced");
    list.reference = true;
    ASSERT_TRUE(list.LoadFromDatabase(row, true));
    int infoChanges = list.events.infoChanged;
    // The save announces its row as changed, and the object, being a reference to that row, hears
    // it as well. A reload from its own write would add a second info notice to the one expected.
    EXPECT_EQ(list.WriteToDatabase(row, nullptr), row);
    EXPECT_EQ(list.events.infoChanged, infoChanges + 1); // the write's own notice; its sounds-changed reloads nothing
    EXPECT_EQ(list.GetDatabaseRowId(), row);

    Record renamed = ReadRow(row);
    renamed.mutable_info()->set_name("Renamed elsewhere");
    // Goes straight to the database without an announcement, so the object does not hear of the
    // change until the calls below. The notice for row + 1 comes first to show that another row's
    // change causes no reload.
    database->WriteRecord(renamed);
    infoChanges = list.events.infoChanged;
    library->NotifySoundChanged(row + 1);
    EXPECT_EQ(list.events.infoChanged, infoChanges);
    library->NotifySoundChanged(row);
    EXPECT_GT(list.events.infoChanged, infoChanges);
    EXPECT_EQ(list.CachedName(), "Renamed elsewhere");
    EXPECT_EQ(list.Name(), "Renamed elsewhere");
    EXPECT_EQ(list.GetDatabaseUuid(), firstUuid);
}

TEST_F(DatabaseObjectTest, DatabaseErrorsReachTheCallerWithTheStateRestoredAndEveryLockReleased)
{
    const int64_t row = AddSound(firstUuid, "Row", "Row");
    list.SetName("Before");
    const std::string infoBefore = list.GetObjectInfo()->SerializeAsString();
    // Renaming the table makes each statement that names it fail, without closing or damaging the
    // database. The three operations then cover a load, an insert and a write to a given row.
    ASSERT_TRUE(database->GetSession()->Execute("ALTER TABLE Sounds RENAME TO Elsewhere"));

    const std::function<void()> operations[] = {
        [&] { list.LoadFromDatabase(row, false); },
        [&] { list.WriteToDatabase(0, nullptr); },
        [&] { list.WriteToDatabase(row, nullptr); },
    };
    for(const auto& operation : operations)
    {
        // The error has to reach the caller, so both locks, the operation state and the cached
        // info must be restored while the exception passes through. A lock left held would block
        // the next operation in the loop.
        EXPECT_ANY_THROW(operation());
        EXPECT_EQ(list.Operation(), 0);
        EXPECT_TRUE(list.ObjectInfoMutexFree());
        EXPECT_TRUE(ContextLockFree());
        EXPECT_EQ(list.GetObjectInfo()->SerializeAsString(), infoBefore);
        EXPECT_EQ(list.GetDatabaseRowId(), 0);
        EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), 0);
    }
    EXPECT_EQ(list.events.idChanged, 0);
    EXPECT_TRUE(libraryEvents.added.empty());
    EXPECT_TRUE(libraryEvents.changed.empty());
}

TEST_F(DatabaseObjectTest, AFailedFileWriteUndoesTheRecordWriteAndLeavesTheObjectAsItWas)
{
    const int64_t row = AddSound(firstUuid, "Saved", "Saved", "saved note");
    const std::string savedFile = Orvane::StorageTest::ReadWholeFile(FileOf(firstUuid));
    const std::string savedRecord = ReadRow(row).SerializeAsString();
    // A second object with the row's identity, so that the failure is tried both for a new record
    // and for the replacement of an existing one.
    StoredList own("Own");
    Object* children[] = {&own};
    root.AddChildObjects(children, 1, -1);
    ASSERT_TRUE(own.LoadFromDatabase(row, true));

    // Stored files of 2 MB against a limit of 1 MB, far above what the database writes meanwhile.
    const std::string bigNote(size_t(2) << 20, 'n');
    struct Case
    {
        const char* name;
        StoredList& object;
        int64_t row;
    };
    const Case cases[] = {{"new record", list, 0}, {"own record", own, row}};
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        c.object.SetName("Unsaved");
        c.object.SetNote(bigNote);
        const int64_t rowBefore = c.object.GetDatabaseRowId();
        const Poco::UUID uuidBefore = c.object.GetDatabaseUuid();
        const int64_t linkBefore = c.object.GetCopiedFromDatabaseRowId();
        const std::string infoBefore = c.object.GetObjectInfo()->SerializeAsString();
        const int infoChanges = c.object.events.infoChanged;

        int64_t written = -1;
        {
            // The limit is 1 << 20 = 1048576 bytes and the note alone has 2097152, so writing the
            // file has to fail. The braces end the limit before the checks.
            Orvane::StorageTest::FileSizeLimit limit(1 << 20);
            written = c.object.WriteToDatabase(c.row, nullptr);
        }
        EXPECT_EQ(written, 0);
        EXPECT_EQ(NumRows(), 1);
        EXPECT_EQ(ReadRow(row).SerializeAsString(), savedRecord);
        EXPECT_EQ(Orvane::StorageTest::ReadWholeFile(FileOf(firstUuid)), savedFile);
        // The folder may hold the saved file and nothing else, so a temporary file left beside it
        // by the failed write is found.
        EXPECT_EQ(Orvane::StorageTest::FolderEntries(std::filesystem::path(FileOf(firstUuid)).parent_path()),
                  std::vector<std::string>{firstUuid.toString()});

        EXPECT_EQ(c.object.GetDatabaseRowId(), rowBefore);
        EXPECT_EQ(c.object.GetDatabaseUuid(), uuidBefore);
        EXPECT_EQ(c.object.GetCopiedFromDatabaseRowId(), linkBefore);
        EXPECT_EQ(c.object.GetObjectInfo()->SerializeAsString(), infoBefore);
        EXPECT_EQ(c.object.events.infoChanged, infoChanges);
        // For the object that took its row's identity this also holds that the earlier load raised
        // no id notice.
        EXPECT_EQ(c.object.events.idChanged, 0);
    }
    EXPECT_TRUE(libraryEvents.added.empty());
    EXPECT_TRUE(libraryEvents.changed.empty());
    // Counts the files in the whole sound folder, because a new record gets an unknown UUID and
    // its file could lie in a folder that the check above does not see.
    size_t storedFiles = 0;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(library->GetSoundFolder().toString()))
        storedFiles += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(storedFiles, 1u);
}

TEST_F(DatabaseObjectTest, AFileThatCannotTakeItsPlaceAfterTheCommitKeepsTheRowAndTakesItAtTheNextSetUp)
{
    // A folder stands at the stored file's path until after the write.
    const std::string blocked = FileOf(secondUuid);
    // A file cannot be renamed onto a folder, and the inner folder keeps the place from being
    // cleared as an empty one. The save therefore fails at its last step, after the row has been
    // committed.
    std::filesystem::create_directories(blocked + "/inside");
    list.SetName("Waiting");
    list.SetNote("waiting note");

    // The save still returns the row: once the commit is done the new version counts as saved,
    // although its file has yet to move to its place.
    const int64_t row = list.WriteToDatabase(0, &secondUuid);
    ASSERT_GT(row, 0);
    EXPECT_EQ(ReadRow(row).info().name(), "Waiting");
    EXPECT_EQ(list.GetCopiedFromDatabaseRowId(), row);
    EXPECT_EQ(libraryEvents.added, std::vector<int64_t>{row});
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    // Meanwhile a load of the row reads the file that waits for its place.
    StoredList reader("Reader");
    ASSERT_TRUE(reader.LoadFromDatabase(row, false)) << "the load found no file of the row";
    EXPECT_EQ(reader.Note(), "waiting note");

    std::filesystem::remove_all(blocked);
    // The listener leaves the old library before that is deleted. The new one is stored in the
    // fixture's member and gets the listener again, because TearDown works through that member.
    library->listeners.Remove(&libraryEvents);
    delete library;
    library = Orvane::SoundLibrary::GetInstance();
    ASSERT_TRUE(library->SetUp());
    library->listeners.Add(&libraryEvents);
    VelkProtocolMessage::SoundList stored;
    ObjectInfo storedInfo;
    // With the folder gone, the set-up above has to have moved the waiting file to its place. The
    // file is read at its final path, without the library's help.
    ASSERT_TRUE(Orvane::StorableObjectBase::ReadFromFileStatic(blocked, stored, "SoundList", 0, &storedInfo));
    EXPECT_EQ(stored.note(), "waiting note");
    EXPECT_EQ(storedInfo.name(), "Waiting");
    const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
}

TEST_F(DatabaseObjectTest, ObjectsSavedOnSeveralThreadsBesideATagRunAllLandWithTheirFiles)
{
    constexpr int writers = 4;
    constexpr int saves = 8;
    static const char* const names[writers] = {"List0", "List1", "List2", "List3"};
    std::vector<std::unique_ptr<StoredList>> lists;
    for(const char* name : names)
    {
        lists.push_back(std::make_unique<StoredList>(name));
        Object* children[] = {lists.back().get()};
        root.AddChildObjects(children, 1, -1);
    }
    std::atomic<int> failedSaves{0};
    std::atomic<bool> saving{true};
    std::thread tagger(
        [&]
        {
            SoundLibraryBase::Rows all;
            // The range takes in ids that have no row yet, so the tag run meets new rows as the
            // savers add them.
            all.AddRange({1, 1000});
            while(saving.load())
                library->AddTag(all, {"Tagged"});
        });
    std::vector<std::thread> threads;
    for(int k = 0; k < writers; ++k)
        threads.emplace_back(
            [&, k]
            {
                for(int i = 0; i < saves; ++i)
                {
                    {
                        // The lock covers the edit and is released by the inner braces before the
                        // save. A thread that entered WriteToDatabase with the context lock held
                        // could block another save that needs it.
                        std::lock_guard<Orvane::SharedRecursiveMutex> lock(context.GetLock());
                        lists[size_t(k)]->SetName("Save " + std::to_string(k) + "." + std::to_string(i));
                    }
                    if(lists[size_t(k)]->WriteToDatabase(0, nullptr) == 0)
                        ++failedSaves;
                }
            });
    for(std::thread& thread : threads)
        thread.join();
    // Tagging goes on until the last saver has finished, so the saves run beside it; the tagger
    // sees the flag at its next turn and ends.
    saving = false;
    tagger.join();

    EXPECT_EQ(failedSaves, 0);
    EXPECT_EQ(NumRows(), writers * saves);
    const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
    // The lists are locals of the test while the root belongs to the fixture, so the root lets go
    // of the last four children before they are destroyed.
    root.RemoveChildObject(root.GetNumChildObjects() - writers, writers, false);
}

/** Once, when told of the object's new information while it loads, replaces the row and the file it loads by
    another version, in a write run of its own. */
class ReplacingDuringLoad : public Object::Listener
{
public:
    using Record = VelkProtocolMessage::SoundDatabase::Record;
    ReplacingDuringLoad(StoredList& list, Orvane::SoundLibrary& library, Record version, std::string file)
        : list(list), library(library), version(std::move(version)), file(std::move(file))
    {
    }
    void ObjectInfoChanged(Object*) override
    {
        // Acts once, and just while the list's operation is 2, a load. Notices raised by other
        // changes pass without a write.
        if(replaced || list.Operation() != 2) // loading
            return;
        // The lock object turns false when the lock was not gained, and replaced then stays false.
        // The write returns the row id on success, which is compared with the version's own id;
        // the test asserts the flag, so a write that did not happen cannot pass unnoticed.
        const Orvane::SoundLibrary::WriteLock writing = library.LockForWriting("test");
        replaced = writing && library.WriteObjectRecordAndFile(nullptr, version, file) == version.id();
    }

    StoredList& list;
    Orvane::SoundLibrary& library;
    Record version;
    std::string file;
    bool replaced = false;
};

// The second version of a sound list row: its record, and the bytes of its file holding "Version 2" and "note 2".
struct SecondVersion
{
    VelkProtocolMessage::SoundDatabase::Record record;
    std::string file;
};

SecondVersion MakeSecondVersion(int64_t row, const VelkProtocolMessage::ObjectInfo& info,
                                const Poco::Path& databaseFile)
{
    SecondVersion second;
    // The id of the existing row, so that writing this version replaces the row instead of adding
    // one.
    second.record.set_id(row);
    second.record.set_data_type(VelkProtocolMessage::SoundDatabase::DATA_TYPE_SOUND_LIST);
    *second.record.mutable_info() = info;
    VelkProtocolMessage::SoundList stored;
    stored.set_name("Version 2");
    stored.set_note("note 2");
    // The bytes are made by the usual writer at a path beside the database file and then read
    // back. The sound's real file keeps the first version until the library itself replaces it.
    const std::string other = Poco::Path(databaseFile).setFileName("version 2").toString();
    EXPECT_TRUE(
        Orvane::StorableObjectBase::WriteToFileStatic(other, stored, "SoundList", 0, &second.record.info(), true));
    second.file = Orvane::DatabaseTest::FileBytes(other);
    return second;
}

// The row and the file a load takes are of one version: a write that replaces both after the load read them (here
// as the load tells of the row it took) is not half taken.
TEST_F(DatabaseObjectTest, ALoadTakesTheRowAndTheFileOfOneVersionWhenAWriteReplacesBoth)
{
    const int64_t row = AddSound(firstUuid, "Version 1", "Version 1", "note 1");
    const SecondVersion second = MakeSecondVersion(row, Info(firstUuid, "Version 2"), library->GetDatabaseFile());
    ReplacingDuringLoad replacing(list, *library, second.record, second.file);
    list.AddListener(&replacing);
    EXPECT_TRUE(list.LoadFromDatabase(row, false));
    // The listener is a local of the test and has to leave the list before it goes.
    list.RemoveListener(&replacing);
    ASSERT_TRUE(replacing.replaced) << "no write replaced the row during the load";
    // The library already holds the second version while the object holds the whole first one. An
    // older version is accepted; a mixture of the two is not.
    EXPECT_EQ(ReadRow(row).info().name(), "Version 2");
    EXPECT_EQ(list.CachedName(), "Version 1");
    EXPECT_EQ(list.Note(), "note 1") << "the load took the row of one version and the file of another";
}

// A write that replaces the row and its file commits after a load read the row and before it opens the file: the
// load reads the row again and takes the row and the file of the new version, not the old row with the new file.
TEST_F(DatabaseObjectTest, AWriteCommittedBetweenTheRowAndItsFileLeavesTheLoadOneVersion)
{
    const int64_t row = AddSound(firstUuid, "Version 1", "Version 1", "note 1");
    const SecondVersion second = MakeSecondVersion(row, Info(firstUuid, "Version 2"), library->GetDatabaseFile());
    int rowReads = 0;
    bool replaced = false;
    // Called after a load has read a row and before it opens the file. The first call commits the
    // second version; the load then reads the row again, and that second call returns early
    // because replaced is set. This gives the two reads expected below.
    library->SetRowReadHook(
        [&](int64_t read)
        {
            ++rowReads;
            if(read != row || replaced)
                return;
            const Orvane::SoundLibrary::WriteLock writing = library->LockForWriting("test");
            replaced = writing && library->WriteObjectRecordAndFile(nullptr, second.record, second.file) == row;
        });
    const bool loaded = list.LoadFromDatabase(row, false);
    // The hook refers to locals of the test, so it is taken off before they go.
    library->SetRowReadHook(nullptr);
    ASSERT_TRUE(replaced) << "no write replaced the row between its read and its file's";
    EXPECT_TRUE(loaded);
    EXPECT_EQ(rowReads, 2) << "the load did not read the row again after the write";
    EXPECT_EQ(list.CachedName(), "Version 2");
    EXPECT_EQ(list.Note(), "note 2") << "the load took the row of one version and the file of another";
}

// Loads on one thread while another saves new versions of the row, each version's name and note alike. They take
// turns: each load, once it has read the row and before it opens the file, waits until the saver has committed a
// new version, so that every load meets a write between the two. Every load takes a name and a note of one version.
TEST_F(DatabaseObjectTest, LoadsBesideWritesOfNewVersionsTakeTheRowAndTheFileOfOneVersion)
{
    const int64_t row = AddSound(firstUuid, "Version 0", "Version 0", "Version 0");
    StoredList saved("Saved");
    Object* children[] = {&saved};
    root.AddChildObjects(children, 1, -1);
    ASSERT_TRUE(saved.LoadFromDatabase(row, true));

    std::mutex turns;
    std::condition_variable turned;
    int asked = 0;        // versions the loads asked for; guarded by turns
    int committed = 0;    // versions the saver committed; guarded by turns
    bool stopped = false; // the saver ends (asked to, or a save failed); guarded by turns
    // Runs when a write has committed, on the saver's thread. Counting here and not after
    // WriteToDatabase returns lets the waiting load go on as soon as the new version is visible.
    library->SetImportStepHook(
        [&](Orvane::SoundLibrary::ImportStep step)
        {
            if(step != Orvane::SoundLibrary::ImportStep::Committed)
                return;
            std::lock_guard<std::mutex> lock(turns);
            ++committed;
            turned.notify_all();
        });
    std::string saveFailure;
    std::thread saver(
        [&]
        {
            for(int version = 1;; ++version)
            {
                {
                    std::unique_lock<std::mutex> lock(turns);
                    // The saver holds back version n until n loads have asked for one, so it
                    // cannot run ahead and commit two versions during a single load.
                    turned.wait(lock, [&] { return stopped || asked >= version; });
                    if(stopped)
                        return;
                }
                const std::string text = "Version " + std::to_string(version);
                {
                    std::lock_guard<Orvane::SharedRecursiveMutex> lock(context.GetLock());
                    saved.SetName(text);
                    saved.SetNote(text);
                }
                // A failed save sets stopped and wakes the load that waits for it; otherwise that
                // load would wait for the whole time limit.
                if(saved.WriteToDatabase(row, nullptr) != row)
                {
                    std::lock_guard<std::mutex> lock(turns);
                    saveFailure = "version " + std::to_string(version) + " was not saved";
                    stopped = true;
                    turned.notify_all();
                    return;
                }
            }
        });
    // Set before each load and cleared at its first row read, so the second read of the same load
    // asks for no further write. The loading thread alone uses it and rowReads, so they need no
    // guard.
    bool writeDue = false; // the load under way has not yet met its write
    int rowReads = 0;
    std::string turnFailure;
    library->SetRowReadHook(
        [&](int64_t)
        {
            ++rowReads;
            if(!writeDue)
                return;
            writeDue = false;
            // The wait gives up this mutex while it sleeps, which the saver needs to see the
            // request and the commit hook needs to count. For the first load asked becomes 1, the
            // saver commits version 1, committed becomes 1, and the load goes on to find its row
            // outdated.
            std::unique_lock<std::mutex> lock(turns);
            const int version = ++asked;
            turned.notify_all();
            // Only a guard against a hang: the saver commits at once.
            if(!turned.wait_for(lock, std::chrono::seconds(60), [&] { return stopped || committed >= version; }))
                turnFailure = "version " + std::to_string(version) + " was not committed during its load";
        });

    constexpr int loads = 40;
    std::vector<std::string> mixed;
    int loaded = 0;
    for(; loaded < loads && turnFailure.empty(); ++loaded)
    {
        writeDue = true;
        if(!list.LoadFromDatabase(row, false))
        {
            mixed.push_back("a load failed");
            break;
        }
        // The cached name comes from the row and the note from the file. Each version uses one
        // text for both, so any difference means that two versions were mixed.
        if(list.CachedName() != list.Note())
            mixed.push_back("the row of '" + list.CachedName() + "' with the file of '" + list.Note() + "'");
    }
    {
        // The saver is by now waiting for a request that will not come; stopped under the mutex
        // and a wake-up let it end before the join.
        std::lock_guard<std::mutex> lock(turns);
        stopped = true;
        turned.notify_all();
    }
    saver.join();
    // The hooks are removed after the saver has ended and before the locals they refer to go.
    library->SetRowReadHook(nullptr);
    library->SetImportStepHook(nullptr);
    root.RemoveChildObject(root.GetNumChildObjects() - 1, 1, false);

    EXPECT_TRUE(turnFailure.empty()) << turnFailure;
    EXPECT_TRUE(saveFailure.empty()) << saveFailure;
    // One write per load and two row reads per load: 40 loads give 40 commits and 80 reads, and
    // the last load ends with "Version 40".
    EXPECT_EQ(committed, loads) << "not every load met a write";
    EXPECT_EQ(rowReads, 2 * loads) << "the loads did not each read the row again after their write";
    // The text after the check is built just when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(mixed.empty()) << mixed.size() << " of " << loaded << " loads, first: " << mixed.front();
    EXPECT_EQ(list.Note(), "Version " + std::to_string(loads));
}

TEST_F(DatabaseObjectTest, ThreadsEditingTheNameWhileTheObjectWritesFinishWithoutDeadlock)
{
    const int64_t row = AddSound(firstUuid, "Shared", "Shared");
    ASSERT_TRUE(list.LoadFromDatabase(row, true));
    std::atomic<bool> writing{true};
    std::thread editor(
        [&]
        {
            // Edits take the context lock first, as the engine's editing threads do.
            for(int i = 0; writing.load(); ++i)
            {
                // The edit holds the context lock when it changes the name, which also renames the
                // cached ObjectInfo. A save that took the locks in the opposite order could block
                // with this thread, and the test would hang.
                std::lock_guard<Orvane::SharedRecursiveMutex> lock(context.GetLock());
                list.SetName("Edit " + std::to_string(i % 10));
            }
        });
    for(int i = 0; i < 30; ++i)
        EXPECT_EQ(list.WriteToDatabase(row, nullptr), row);
    writing = false;
    editor.join();

    // Saves made during the edits may carry any of the names. Once the editor has ended, one more
    // save has to bring the row, the cached info and the name parameter together.
    EXPECT_EQ(list.WriteToDatabase(row, nullptr), row);
    EXPECT_EQ(ReadRow(row).info().name(), list.Name());
    EXPECT_EQ(list.CachedName(), list.Name());
}

namespace DatabaseObjectTesting
{
using Orvane::SoundLibrary;
using Orvane::DatabaseTest::PausedImport;
using ImportStep = SoundLibrary::ImportStep;

// An object's write runs in a child process that stops at one step of its run and is killed there (or let go on);
// the libraries are set up in this process under roots of their own.
class DatabaseObjectKillTest : public Orvane::DatabaseTest::SoundLibraryRootTest
{
protected:
    // The row written before each run, with its file.
    static constexpr int64_t savedRow = 1;
    const Poco::UUID savedUuid{"33333333-0000-4000-8000-000000000003"};
    const Poco::UUID newUuid{"44444444-0000-4000-8000-000000000004"};

    // Saves a stored list with a context of its own: as a new row of newUuid, or over the saved row.
    static bool SaveList(bool replacing, const Poco::UUID& uuid, const std::string& name, int64_t expectedRow)
    {
        // The context, root and list are made afresh for each call, so the same function can serve
        // in a child process, in a second thread or in the test itself.
        Orvane::Context context;
        PausingRoot root{&context};
        StoredList list;
        Object* children[] = {&list};
        root.AddChildObjects(children, 1, -1);
        // The list must first take the identity of the saved row; without it, a save into that row
        // would be refused as one of another sound.
        if(replacing && !list.LoadFromDatabase(savedRow, true))
            return false;
        list.SetName(name);
        list.SetNote(name + " note");
        // A replacement passes the row and no UUID, a new row passes 0 and the UUID. The result
        // must be the very row expected: in a new library the saved sound gets row 1 and the next
        // one row 2.
        return list.WriteToDatabase(replacing ? savedRow : 0, replacing ? nullptr : &uuid) == expectedRow;
    }

    // Every row as stored, and the bytes of every file under the sound folder ("none" for a UUID without one).
    std::map<std::string, std::string> StateOf(SoundLibrary& library) const
    {
        std::map<std::string, std::string> state;
        SoundLibraryBase::Rows rows;
        library.GetIdsMatchingDataTypes({}, rows);
        for(int64_t k = 0; k < rows.Size(); ++k)
        {
            Record record;
            library.ReadRecord(rows.GetValue(k), record);
            // The bytes are later compared with those from a separate run of the same save, so the
            // contents of a record must come out the same in each run.
            state["row " + std::to_string(rows.GetValue(k))] = record.SerializeAsString();
        }
        for(const Poco::UUID& uuid : {savedUuid, newUuid})
        {
            const std::string file = library.GetFilePathForUuid(uuid).toString();
            state["file " + uuid.toString()] =
                fs::exists(file) ? Orvane::DatabaseTest::FileBytes(file) : std::string("none");
        }
        // The two UUIDs above cover the files that are expected; the total also finds a file under
        // another name.
        size_t files = 0;
        for(const auto& entry : fs::recursive_directory_iterator(library.GetSoundFolder().toString()))
            files += entry.is_regular_file() ? 1 : 0;
        state["files"] = std::to_string(files);
        return state;
    }

    static std::string ReadRecordName(SoundLibrary& library, int64_t row)
    {
        Record record;
        return library.ReadRecord(row, record) ? record.info().name() : std::string("no row");
    }

    static std::vector<std::string> HiddenFiles(const fs::path& root)
    {
        std::vector<std::string> hidden;
        // rfind with position 0 can match just at the start, so it takes the names that begin with
        // a dot, of files and of folders alike.
        for(const auto& entry : fs::recursive_directory_iterator(root))
            if(entry.path().filename().string().rfind('.', 0) == 0)
                hidden.push_back(entry.path().string());
        return hidden;
    }

    // A library holding the saved row and its file.
    void MakeTemplate(const fs::path& root)
    {
        ASSERT_NE(OpenLibrary(root), nullptr);
        ASSERT_TRUE(SaveList(false, savedUuid, "Saved", savedRow));
        // Closes the library, so that its folder is complete and can be copied as the starting
        // point of several runs.
        ResetSingletons();
    }

    void KillWrites(bool replacing)
    {
        // Records the state before the write and, from an undisturbed run on a copy, the state
        // after it. For each step a fresh copy is then written by a child that is killed there,
        // and the library opened again has to equal one of the two states in full.
        Orvane::DatabaseTest::TemporaryFolder work;
        const fs::path rootTemplate = work.path / "template";
        MakeTemplate(rootTemplate);
        const int64_t writtenRow = replacing ? savedRow : savedRow + 1;
        const PausedImport::Operation save = [this, replacing, writtenRow](SoundLibrary&)
        { return SaveList(replacing, newUuid, "Written", writtenRow); };

        std::map<std::string, std::string> before, after;
        {
            SoundLibrary* library = OpenLibrary(rootTemplate);
            ASSERT_NE(library, nullptr);
            before = StateOf(*library);
            ResetSingletons();
            const fs::path reference = work.path / "reference";
            fs::copy(rootTemplate, reference, fs::copy_options::recursive);
            library = OpenLibrary(reference);
            ASSERT_NE(library, nullptr);
            ASSERT_TRUE(save(*library)) << "the write fails without a kill";
            after = StateOf(*library);
            ResetSingletons();
        }
        // If the write changed nothing, the comparisons below would hold for either state and
        // prove nothing.
        ASSERT_NE(before, after);

        const ImportStep steps[] = {ImportStep::Staged, ImportStep::Synced, ImportStep::Committed, ImportStep::Renamed,
                                    ImportStep::RenamesSynced};
        int committedKills = 0;
        for(const ImportStep step : steps)
        {
            SCOPED_TRACE("killed at step " + std::to_string((int) step));
            const fs::path root = work.path / ("root" + std::to_string((int) step));
            fs::copy(rootTemplate, root, fs::copy_options::recursive);
            bool committed = false;
            {
                PausedImport run(root, save, 1000, step, 1);
                // The child has stopped at its step by now, and run.committed tells whether its
                // write was already committed. That flag decides which of the two states is
                // expected after the kill.
                ASSERT_TRUE(run.WaitForStep()) << "the child never reached its step";
                ASSERT_EQ(run.reached, step);
                committed = run.committed;
                // This process sets the library up beside the live run, but may not write.
                SoundLibrary* library = OpenLibrary(root);
                ASSERT_NE(library, nullptr);
                // Set-up may succeed beside a paused writer, but the write lock has to stay with
                // the child, or this process could change rows that the child has not finished.
                EXPECT_FALSE(static_cast<bool>(library->TryLockForWriting()))
                    << "another process could write inside the run";
                // This process gives up its library before the kill. The library opened afterwards
                // is then set up anew, and that is where the interrupted write gets finished or
                // dropped.
                ResetSingletons();
                ASSERT_TRUE(run.Kill()) << "the child ended before it was killed";
            }
            committedKills += committed ? 1 : 0;
            SoundLibrary* library = OpenLibrary(root);
            ASSERT_NE(library, nullptr) << "the database does not open after the kill";
            // The states are compared as a whole and joined to a short message, which keeps the
            // bytes of the rows and files out of the output.
            EXPECT_TRUE(StateOf(*library) == (committed ? after : before))
                << (committed ? "a committed write was not finished whole"
                              : "a write that did not commit left a change");
            const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
            EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
            ResetSingletons();
            const std::vector<std::string> hidden = HiddenFiles(root);
            EXPECT_TRUE(hidden.empty()) << hidden.front();
        }
        // Of the five steps, Committed, Renamed and RenamesSynced come after the commit. The count
        // guards against a flag that is stuck at one value and would make the loop expect the
        // wrong state.
        EXPECT_EQ(committedKills, 3) << "the kills after the commit, as the children reported";
    }
};

TEST_F(DatabaseObjectKillTest, ANewRowWriteKilledAtAnyStepLeavesNoRowAndNoFileOrBoth)
{
    KillWrites(false);
}

TEST_F(DatabaseObjectKillTest, AReplacingWriteKilledAtAnyStepLeavesTheOldRowAndFileOrTheNewOnes)
{
    KillWrites(true);
}

TEST_F(DatabaseObjectKillTest, AnotherProcessesWriteWaitsForAWritePausedAfterItsCommit)
{
    Orvane::DatabaseTest::TemporaryFolder work;
    const fs::path root = work.path / "root";
    MakeTemplate(root);
    // The child replaces the saved row and stops after the commit while it still holds the write
    // lock. This process saves a new row of another UUID, so the two writes meet at the lock and
    // not at the same row.
    PausedImport run(
        root, [this](SoundLibrary&) { return SaveList(true, newUuid, "Child's", savedRow); }, 1000,
        ImportStep::Committed, 1);
    ASSERT_TRUE(run.WaitForStep());
    SoundLibrary* library = OpenLibrary(root);
    ASSERT_NE(library, nullptr);

    std::atomic<bool> saved{false};
    // The save runs on a thread of its own because it has to block until this thread lets the
    // child go on.
    std::thread writer([&] { saved = SaveList(false, newUuid, "Parent's", savedRow + 1); });
    // Gives the thread time to reach the lock. A save that did not wait would most likely be
    // finished by then, and the next check would see it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(saved.load()) << "the write did not wait for the other process's run";
    EXPECT_EQ(run.Resume(), 0);
    writer.join();
    EXPECT_TRUE(saved.load());

    EXPECT_EQ(ReadRecordName(*library, savedRow), "Child's");
    EXPECT_EQ(ReadRecordName(*library, savedRow + 1), "Parent's");
    const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
}
} // namespace DatabaseObjectTesting

// An object whose record would be over the largest item the library reads back is not saved, and nothing is
// written; one exactly at it is saved, loads back, exports and comes back whole from a rebuild.
TEST_F(DatabaseObjectTest, AnObjectIsSavedUpToTheRecordTheLibraryReadsBackAndRefusedPastIt)
{
    std::vector<std::pair<Poco::UUID, std::string>> saved; // each saved sound's id and author
    // The variant with an error code yields no entries when the folder cannot be opened, so the
    // count is 0 before the first file is stored.
    const auto soundFiles = [&]
    {
        size_t count = 0;
        std::error_code error;
        for(const auto& entry :
            std::filesystem::recursive_directory_iterator(library->GetSoundFolder().toString(), error))
            count += entry.is_regular_file() ? 1 : 0;
        return count;
    };
    for(const bool over : {false, true})
    {
        SCOPED_TRACE(over ? "one byte over" : "at the limit");
        // The record as the save writes it: the object's, with a new id and the three times of now.
        ObjectInfo info;
        info.set_name("Long author");
        // The size that counts is that of the record as saved, with the UUID and the times added.
        // They are filled in with a UUID of equal length and times close to those of the save,
        // which take the same room, so the author's text can fill up the rest exactly.
        ObjectInfo written = info;
        written.set_uuid(BytesOf(Poco::UUID("99999999-0000-4000-8000-000000000009")));
        written.set_created_unix_time(Now());
        written.set_last_modified_unix_time(Now());
        written.set_last_accessed_unix_time(Now());
        // over is added as a number: false gives a record of exactly the limit, true one byte
        // more.
        const std::string author = Orvane::DatabaseTest::TextFillingMessageTo(
            written, [](ObjectInfo& record, const std::string& text) { record.set_author(text); },
            Orvane::SoundLibrary::MaxStoredMessageBytes + over);
        info.set_author(author);
        list.SetObjectInfo(info);
        const int64_t rows = NumRows();
        const size_t files = soundFiles();
        testing::internal::CaptureStderr();
        const int64_t row = list.WriteToDatabase(0, nullptr);
        const std::string said = testing::internal::GetCapturedStderr();
        if(over)
        {
            EXPECT_EQ(row, 0);
            EXPECT_NE(said.find("the library reads back"), std::string::npos) << said;
            EXPECT_EQ(NumRows(), rows);
            EXPECT_EQ(soundFiles(), files) << "no file of the refused save";
            continue;
        }
        ASSERT_GT(row, 0) << said;
        const Record record = ReadRow(row);
        EXPECT_EQ(record.info().author(), author);
        ObjectInfo stored;
        ASSERT_TRUE(
            Orvane::StorableObjectBase::ReadObjectInfoFromFile(FileOf(UuidOf(record.info())), &stored, nullptr));
        // Confirms that the record really came out at the limit, so the refusal in the next pass
        // is due to a single byte.
        EXPECT_EQ(stored.ByteSizeLong(), Orvane::SoundLibrary::MaxStoredMessageBytes);
        EXPECT_TRUE(list.CopyFromDatabase(row, Object::Internal));
        std::string exported;
        EXPECT_TRUE(library->ExportToBuffer(row, &exported, false));
        saved.emplace_back(UuidOf(record.info()), author);
    }
    // The object's own message is held to the same limit.
    list.SetObjectInfo(ObjectInfo());
    list.SetNote(std::string(Orvane::SoundLibrary::MaxStoredMessageBytes, 'n'));
    const size_t files = soundFiles();
    testing::internal::CaptureStderr();
    EXPECT_EQ(list.WriteToDatabase(0, nullptr), 0);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("could not read its file back"), std::string::npos) << said;
    // The one row is that of the record saved at the limit; both refused saves added none.
    EXPECT_EQ(NumRows(), 1);
    EXPECT_EQ(soundFiles(), files);
    SoundLibraryBase::ImportOption option;
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->RebuildDatabase(option, result));
    ASSERT_EQ(NumRows(), 1);
    for(const auto& [uuid, author] : saved)
    {
        Record record;
        // Looked up by UUID, because row ids from before the rebuild are no longer valid.
        ASSERT_TRUE(library->ReadRecord(uuid, record));
        EXPECT_EQ(record.info().author(), author);
    }
}
