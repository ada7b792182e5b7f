#pragma once
#include "Database/CollectionIds.h"
#include "Engine/SharedRecursiveMutex.h"
#include "Engine/SoundLibraryBase.h"
#include "Object/Object.h"
#include "Object/UndoActions.h"
#include "Parameter/ParameterValue.h"
#include "Util/UuidUtil.h"

#include <Poco/UUID.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace Orvane
{
class Context;
class StorableObjectBase;

/** What DatabaseObject asks of the engine's sound library, its database, the file system and the product, kept
    out of line so that the template's users do not compile the database layer. The library is the SoundLibrary
    singleton; without its database nothing is found and nothing is written. Any thread; statements raise the
    database layer's exceptions. */
class DatabaseObjectSupport
{
public:
    using Record = VelkProtocolMessage::SoundDatabase::Record;

    /** HasDatabase, ReadRecord and GetUuidOfRow ask the writing table under its connection's lock, which a write of
        this thread holds already (LockForWriting); another thread waits there for a write, or a recovery from
        damage, that holds it. */
    static bool HasDatabase();
    /** The record of the row; false, leaving the record, when there is none. */
    static bool ReadRecord(int64_t rowId, Record& record);
    /** The record of the row and the bytes of its stored file, of one version (SoundLibrary::ReadRecordWithFile);
        false, leaving the record, when there is no row. fileFound false when the row's own file could not be read
        whole or holds a stored message over SoundLibrary::MaxStoredMessageBytes. */
    static bool ReadRecordWithFile(int64_t rowId, Record& record, std::string& fileBytes, bool& fileFound);
    /** The row of the record with that UUID; 0 when none has it. */
    static int64_t FindRowIdForUuid(const Poco::UUID& uuid);
    /** The UUID stored in the row; the null UUID when there is none. */
    static Poco::UUID GetUuidOfRow(int64_t rowId);
    /** Whether a write may name the row: 0 (a new row) or a row of the table. Any other id (negative, or naming
        no row) is refused, said on standard error with the id: a row written under an id the table did not give
        could leave it unable to give new ones. */
    static bool IsRowToWrite(int64_t rowId);
    /** The library's writer lock (SoundLibrary::LockForWriting), which holds its connection lock and keeps the
        writes of other processes out. Empty (false) when it was not taken: the cause is on standard error. */
    class WriteLock
    {
    public:
        WriteLock();
        WriteLock(WriteLock&& other) noexcept;
        WriteLock& operator=(WriteLock&&) = delete;
        ~WriteLock();
        explicit operator bool() const { return mHeld != nullptr; }

    private:
        friend class DatabaseObjectSupport;
        struct Held;
        std::unique_ptr<Held> mHeld;
    };
    /** Taken before the context lock, in the order of the library's imports, so that a write's statements never
        join another thread's transaction and no other process writes in between. */
    static WriteLock LockForWriting();
    /** Inserts the record (id 0) or replaces its row and puts the bytes at the stored file of its UUID, as one
        write run of the library (SoundLibrary::WriteObjectRecordAndFile); call with LockForWriting() held. The row
        id written; 0 with nothing written. */
    static int64_t WriteRecordAndFile(Context* context, const Record& record, const std::string& fileBytes);

    static std::string GetFilePathForUuid(const Poco::UUID& uuid);
    /** The file that holds the committed bytes of the UUID's stored file: the one that waits to take its place, when
        there is one (SoundLibrary::GetCommittedFilePathForUuid). */
    static std::string GetCommittedFilePathForUuid(const Poco::UUID& uuid);
    /** A regular file at the path beneath the library's folder (no link followed at any component). */
    static bool FileExists(const std::string& path);
    /** A regular collection file beneath the library's folder whose first payload holds an item of that index
        within the same limit; a link on the way (or at the file) is refused and said. */
    static bool IsLoadableCollectionItem(const std::string& path, uint32_t index);
    /** Reads the object from that item of the collection file, opened once beneath the library's folder for the
        check above and the read; false, the object unchanged, when it is not loadable. */
    static bool ReadCollectionItem(StorableObjectBase& object, const std::string& path, uint32_t index);

    static void AddLibraryListener(SoundLibraryBase::Listener* listener);
    /** Nothing when the library is gone; during a notification the entry is nulled and compacted later. */
    static void RemoveLibraryListener(SoundLibraryBase::Listener* listener);
    static void NotifySoundAdded(int64_t rowId);
    static void NotifySoundChanged(int64_t rowId);

    static Poco::UUID CreateUuid();
    /** Whole seconds since the epoch (UTC) when the product trusts its clock for the context, else 0. */
    static uint64_t GetRecordTime(Context* context);
    /** The context lock taken exclusively; an empty lock without a context. */
    static std::unique_lock<SharedRecursiveMutex> LockContext(Context* context);
};

/** An engine object of type T (ServerObject or a subclass) bound to a record of the sound database: it keeps its
    row id and cached ObjectInfo (name, UUID, time stamps and the rest of the catalogue data), and the identity of
    the record it was last loaded from or saved as (the link). It loads itself from a stored sound, writes itself
    back as a record and a stored file, keeps its "Name" child and the ObjectInfo's name in step, and hears changes
    of its record as a listener of the sound library.

    Threads: no thread of its own. `mObjectInfoMutex` guards the record where the operations say so; the context
    lock is taken before it, never inside it. WriteToDatabase holds the library's writer lock and, inside it, the
    context lock throughout; a non-undoable CopyFromDatabase loads with the sub-rate processing paused. The library
    may call SoundLibrarySoundChanged on any thread. */
template <class T>
class DatabaseObject : public T, public SoundLibraryBase::Listener
{
public:
    using Record = VelkProtocolMessage::SoundDatabase::Record;
    using ObjectInfo = VelkProtocolMessage::ObjectInfo;
    using ChangeType = Object::ChangeType;

    enum DatabaseOperation : int
    {
        NoDatabaseOperation = 0,
        WritingToDatabase = 1,   // inside WriteToDatabase
        LoadingFromDatabase = 2, // inside LoadFromDatabase
    };

    template <class... Args>
    explicit DatabaseObject(Args&&... args) : T(std::forward<Args>(args)...)
    {
    }
    ~DatabaseObject() override;

    // The cached ObjectInfo, loaded once from the linked row of a copy; the empty one while none exists.
    const ObjectInfo* GetObjectInfo() const override;
    // Takes everything but the UUID, then updates "Name" and notifies ObjectInfoChanged.
    void SetObjectInfo(const ObjectInfo& info) override;
    Poco::UUID GetDatabaseUuid() const override; // the cached UUID bytes; null unless they are 16
    int64_t GetDatabaseRowId() const override;
    Poco::UUID GetCopiedFromDatabaseUuid() const override;
    int64_t GetCopiedFromDatabaseRowId() const override;
    // Links the object to the record with that UUID (row 0 when none has it); no notification.
    void SetCopiedFromUuid(const Poco::UUID& uuid) override;

    /** Writes the record (a new one for row id 0) and the stored file named by the object's UUID, as one write
        run of the library: a kill at any point leaves the old row and file or the new ones. A given UUID names the
        record (and, with row id 0, finds its row); without one the object keeps its own or takes the row's, or a
        new one. When the row changes, the object becomes an unsaved copy linked to the row written (row id 0, no
        UUID). The row id written, announced once it has committed; once committed, a file that cannot take its
        place yet (a folder at its path) takes it at the next set-up. 0 when the stored file could not be written,
        its UUID names the file of a sample bank or collection, the row id names no row of the table (or is
        negative), or the library's writer lock was not taken, with nothing written, nothing announced and the
        object as before the call. A database error reaches the caller with the run undone and the object as
        before. */
    int64_t WriteToDatabase(int64_t rowId, const Poco::UUID* newUuid) override;
    /** A user edit goes through the undo manager as one step; any other change type loads the row with the
        sub-rate processing paused, keeping identity when the row is the object's own. */
    bool CopyFromDatabase(int64_t rowId, ChangeType changeType) override;
    // T's own handling, then a change of the child "Name" renames the cached ObjectInfo.
    void HandleChildValueChanged(Object* child, ChangeType changeType) override;

    virtual void UpdateManagedObjectInfo(ObjectInfo& info) { (void) info; }
    virtual bool IsDatabaseReference() const { return false; }
    virtual void SetDatabaseRowId(int64_t rowId) { mDatabaseRecord.set_id(rowId); }
    /** Takes the row's record and reads the stored file of its UUID (or its item of a maker collection file). With
        keepIdentity the object takes the row's UUID and row id; otherwise it keeps its own and links to the row.
        False, with the object untouched, for an unknown row; false after taking the record when the file is
        missing or does not read. */
    virtual bool LoadFromDatabase(int64_t rowId, bool keepIdentity);
    virtual void HandleDatabaseIdChanged(int64_t previousRowId, int64_t newRowId)
    {
        (void) previousRowId;
        (void) newRowId;
    }
    virtual UndoableAction* CreateCopyFromDatabaseAction(int64_t rowId)
    {
        return new CopyFromDatabaseAction(this, rowId);
    }
    // A reference whose row changed reloads its ObjectInfo; nothing while the object writes.
    void SoundLibrarySoundChanged(SoundLibraryBase* library, const SparseSet<int64_t>& rows) override;

    // The link into a stored message's copied_from_uuid field: written only while there is a link.
    void StoreCopiedFromUuid(std::string& bytes) const;
    // Reads the link back from the field (not during a load) and notifies ObjectDatabaseIdChanged.
    void RecallCopiedFromUuid(const std::string& bytes);
    // Sets "Name" to the cached name (Internal). Called with mObjectInfoMutex free.
    void UpdateChildNameValue();
    void LoadObjectInfo(int64_t rowId) const;
    void LoadObjectInfoIfNecessary() const;

protected:
    mutable Record mDatabaseRecord; // guarded by mObjectInfoMutex where the operations say so
    Poco::UUID mCopiedFromUuid;     // the linked record's UUID
    int64_t mCopiedFromRowId = 0;   // the linked row; 0: no link
    mutable std::atomic<bool> mIsLibraryListener{false};
    std::atomic<int> mDatabaseOperation{NoDatabaseOperation};
    mutable std::mutex mObjectInfoMutex;

private:
    /** Sets the operation for its lifetime and puts the previous one back, on exceptions too. */
    class OperationScope
    {
    public:
        OperationScope(std::atomic<int>& operation, int current) : operation(operation), previous(operation.load())
        {
            operation.store(current);
        }
        ~OperationScope() { operation.store(previous); }
        OperationScope(const OperationScope&) = delete;
        OperationScope& operator=(const OperationScope&) = delete;

    private:
        std::atomic<int>& operation;
        const int previous;
    };

    void JoinLibraryListeners() const
    {
        if(!mIsLibraryListener.exchange(true))
            DatabaseObjectSupport::AddLibraryListener(const_cast<DatabaseObject*>(this));
    }

    static std::string BytesOf(const Poco::UUID& uuid)
    {
        std::string bytes;
        UuidUtil::CopyToBytes(uuid, bytes);
        return bytes;
    }
};

template <class T>
DatabaseObject<T>::~DatabaseObject()
{
    if(mIsLibraryListener.load())
        DatabaseObjectSupport::RemoveLibraryListener(this);
}

template <class T>
const VelkProtocolMessage::ObjectInfo* DatabaseObject<T>::GetObjectInfo() const
{
    LoadObjectInfoIfNecessary();
    return &mDatabaseRecord.info();
}

template <class T>
void DatabaseObject<T>::SetObjectInfo(const ObjectInfo& info)
{
    {
        std::lock_guard<std::mutex> lock(mObjectInfoMutex);
        const std::string ownUuid = mDatabaseRecord.info().uuid();
        ObjectInfo& cached = *mDatabaseRecord.mutable_info();
        cached = info;
        cached.set_uuid(ownUuid);
    }
    UpdateChildNameValue();
    this->NotifyObjectInfoChanged();
}

template <class T>
Poco::UUID DatabaseObject<T>::GetDatabaseUuid() const
{
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(mDatabaseRecord.info().uuid(), uuid);
    return uuid;
}

template <class T>
int64_t DatabaseObject<T>::GetDatabaseRowId() const
{
    return mDatabaseRecord.id();
}

template <class T>
Poco::UUID DatabaseObject<T>::GetCopiedFromDatabaseUuid() const
{
    return mCopiedFromUuid;
}

template <class T>
int64_t DatabaseObject<T>::GetCopiedFromDatabaseRowId() const
{
    return mCopiedFromRowId;
}

template <class T>
void DatabaseObject<T>::SetCopiedFromUuid(const Poco::UUID& uuid)
{
    mCopiedFromUuid = uuid;
    mCopiedFromRowId = DatabaseObjectSupport::FindRowIdForUuid(uuid);
}

template <class T>
void DatabaseObject<T>::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    T::HandleChildValueChanged(child, changeType);
    if(child == nullptr || std::strcmp(child->GetName(), "Name") != 0)
        return;
    const ParameterValue value = child->GetValue();
    const bool isText =
        value.GetType() == ParameterValue::Type::ShortString || value.GetType() == ParameterValue::Type::LongString;
    {
        std::lock_guard<std::mutex> lock(mObjectInfoMutex);
        mDatabaseRecord.mutable_info()->set_name(isText ? value.GetString() : "");
    }
    this->NotifyObjectInfoChanged();
}

template <class T>
void DatabaseObject<T>::UpdateChildNameValue()
{
    if(Object* nameChild = this->GetMutableChildObject("Name"))
        nameChild->SetValue(ParameterValue::String(mDatabaseRecord.info().name()), Object::Internal);
}

template <class T>
void DatabaseObject<T>::LoadObjectInfo(int64_t rowId) const
{
    Record record;
    if(!DatabaseObjectSupport::ReadRecord(rowId, record))
        return;
    std::lock_guard<std::mutex> lock(mObjectInfoMutex);
    const std::string ownUuid = mDatabaseRecord.info().uuid();
    ObjectInfo& cached = *mDatabaseRecord.mutable_info();
    cached.Swap(record.mutable_info());
    cached.set_uuid(ownUuid);
}

template <class T>
void DatabaseObject<T>::LoadObjectInfoIfNecessary() const
{
    if(IsDatabaseReference() || mCopiedFromRowId == 0 || mIsLibraryListener.load())
        return;
    LoadObjectInfo(mCopiedFromRowId);
    JoinLibraryListeners();
}

template <class T>
void DatabaseObject<T>::SoundLibrarySoundChanged(SoundLibraryBase* library, const SparseSet<int64_t>& rows)
{
    (void) library;
    if(mDatabaseOperation.load() == WritingToDatabase || !mIsLibraryListener.load() || !IsDatabaseReference())
        return;
    const int64_t rowId = GetDatabaseRowId();
    if(rowId == 0 || !rows.Contains(rowId))
        return;
    LoadObjectInfo(rowId);
    UpdateChildNameValue();
    this->NotifyObjectInfoChanged();
}

template <class T>
void DatabaseObject<T>::StoreCopiedFromUuid(std::string& bytes) const
{
    if(mCopiedFromRowId != 0)
        UuidUtil::CopyToBytesIfNotNull(mCopiedFromUuid, bytes);
}

template <class T>
void DatabaseObject<T>::RecallCopiedFromUuid(const std::string& bytes)
{
    if(mDatabaseOperation.load() == LoadingFromDatabase)
        return; // the load sets the link itself
    if(bytes.size() == 16)
    {
        UuidUtil::CopyFromBytes(bytes, mCopiedFromUuid);
        mCopiedFromRowId = DatabaseObjectSupport::FindRowIdForUuid(mCopiedFromUuid);
    }
    else
    {
        mCopiedFromUuid = Poco::UUID::null();
        mCopiedFromRowId = 0;
    }
    const std::unique_lock<SharedRecursiveMutex> contextLock = DatabaseObjectSupport::LockContext(this->GetContext());
    this->NotifyObjectDatabaseIdChanged();
}

template <class T>
bool DatabaseObject<T>::LoadFromDatabase(int64_t rowId, bool keepIdentity)
{
    const OperationScope operation(mDatabaseOperation, LoadingFromDatabase);
    Poco::UUID loadedUuid;
    bool linkChanged = false;
    // The row and its file are read together, of one version.
    std::string fileBytes;
    bool fileFound = false;
    {
        std::lock_guard<std::mutex> lock(mObjectInfoMutex);
        Record record;
        if(!DatabaseObjectSupport::ReadRecordWithFile(rowId, record, fileBytes, fileFound))
            return false;
        UuidUtil::CopyFromBytes(record.info().uuid(), loadedUuid);
        if(!keepIdentity)
        {
            // The object keeps its own identity and takes everything else from the record.
            record.mutable_info()->set_uuid(mDatabaseRecord.info().uuid());
            record.set_id(mDatabaseRecord.id());
            if(mCopiedFromRowId != rowId)
            {
                mCopiedFromUuid = loadedUuid;
                mCopiedFromRowId = rowId;
                linkChanged = true;
            }
        }
        mDatabaseRecord.Swap(&record);
    }
    this->NotifyObjectInfoChanged();
    JoinLibraryListeners();

    bool loaded = false;
    if(fileFound)
    {
        std::string recordName;
        {
            std::lock_guard<std::mutex> lock(mObjectInfoMutex);
            recordName = mDatabaseRecord.info().name();
        }
        // The object's Recall may rename "Name" and with it the cached name: the record's name wins.
        loaded = this->ReadFromFileBuffer(fileBytes, nullptr);
        if(loaded)
        {
            {
                std::lock_guard<std::mutex> lock(mObjectInfoMutex);
                mDatabaseRecord.mutable_info()->set_name(recordName);
            }
            UpdateChildNameValue();
        }
    }
    else if(UuidUtil::IsVelkUuid(loadedUuid))
    {
        // An item of a maker collection, in the collection's file.
        VelkUuid item;
        CollectionIds::ToMakerId(loadedUuid, item);
        const uint32_t index = item.GetIndex();
        const std::string collectionPath =
            DatabaseObjectSupport::GetCommittedFilePathForUuid(Poco::UUID(CollectionIds::CollectionFileOf(item)));
        loaded = DatabaseObjectSupport::ReadCollectionItem(*this, collectionPath, index);
    }

    if(loaded && linkChanged)
    {
        const std::unique_lock<SharedRecursiveMutex> contextLock =
            DatabaseObjectSupport::LockContext(this->GetContext());
        this->NotifyObjectDatabaseIdChanged();
    }
    return loaded;
}

template <class T>
bool DatabaseObject<T>::CopyFromDatabase(int64_t rowId, ChangeType changeType)
{
    if(changeType == Object::UserEdit)
        return this->GetUndoManager()->Perform(CreateCopyFromDatabaseAction(rowId), std::string());
    bool loaded = false;
    this->PauseSubrateWhileRunningTask([&] { loaded = LoadFromDatabase(rowId, rowId == GetDatabaseRowId()); });
    return loaded;
}

template <class T>
int64_t DatabaseObject<T>::WriteToDatabase(int64_t rowId, const Poco::UUID* newUuid)
{
    const DatabaseObjectSupport::WriteLock writing = DatabaseObjectSupport::LockForWriting();
    if(!writing)
        return 0;
    const std::unique_lock<SharedRecursiveMutex> contextLock = DatabaseObjectSupport::LockContext(this->GetContext());
    const OperationScope operation(mDatabaseOperation, WritingToDatabase);
    if(!DatabaseObjectSupport::HasDatabase() || !DatabaseObjectSupport::IsRowToWrite(rowId))
        return 0;
    const uint64_t time = DatabaseObjectSupport::GetRecordTime(this->GetContext());

    Record before; // the object as it was, put back when the write fails
    Record written;
    int64_t previousRowId = 0;
    {
        // Settled on a copy, so that a lookup that throws leaves the object as it was.
        std::lock_guard<std::mutex> lock(mObjectInfoMutex);
        before = mDatabaseRecord;
        previousRowId = before.id();
        written = before;
        ObjectInfo& info = *written.mutable_info();

        // The identity: the row and the UUID of the record to write.
        bool takeRowUuid = false;
        if(rowId == 0 && newUuid == nullptr)
        {
            info.set_uuid(BytesOf(DatabaseObjectSupport::CreateUuid()));
            written.set_id(0);
        }
        else
        {
            if(rowId == 0)
                rowId = DatabaseObjectSupport::FindRowIdForUuid(*newUuid);
            written.set_id(rowId);
            if(newUuid != nullptr && !newUuid->isNull())
                info.set_uuid(BytesOf(*newUuid));
            else
                takeRowUuid = newUuid != nullptr || !this->HasValidDatabaseUuid();
        }
        if(takeRowUuid)
        {
            Poco::UUID uuid = rowId != 0 ? DatabaseObjectSupport::GetUuidOfRow(rowId) : Poco::UUID::null();
            if(uuid.isNull())
                uuid = DatabaseObjectSupport::CreateUuid();
            info.set_uuid(BytesOf(uuid));
        }

        if(rowId == 0)
        {
            info.set_created_unix_time(time);
            info.set_last_modified_unix_time(time);
            info.set_last_accessed_unix_time(time);
        }
        else if(time != 0)
        {
            if(info.created_unix_time() == 0)
                info.set_created_unix_time(time);
            info.set_last_modified_unix_time(time);
            info.set_last_accessed_unix_time(time);
        }

        const int32_t* types = this->GetAssociatedDatabaseTypes();
        written.set_data_type(
            static_cast<VelkProtocolMessage::SoundDatabase::DataType>(types != nullptr ? types[0] : 0));
        UpdateManagedObjectInfo(info);
        mDatabaseRecord = written;
    }
    const auto restoreObject = [&]
    {
        std::lock_guard<std::mutex> lock(mObjectInfoMutex);
        mDatabaseRecord = before;
    };

    // The stored file's bytes, then the record and the file in one run: neither is in place without the other.
    std::string fileBytes;
    if(!this->WriteToFileBuffer(fileBytes, &written.info()))
    {
        restoreObject();
        return 0;
    }
    int64_t newRowId = 0;
    try
    {
        newRowId = DatabaseObjectSupport::WriteRecordAndFile(this->GetContext(), written, fileBytes);
    }
    catch(...)
    {
        restoreObject();
        throw;
    }
    if(newRowId == 0)
    {
        restoreObject();
        return 0;
    }
    written.set_id(newRowId);
    {
        std::lock_guard<std::mutex> lock(mObjectInfoMutex);
        mDatabaseRecord.set_id(newRowId);
    }
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(written.info().uuid(), uuid);
    this->NotifyObjectInfoChanged();

    if(newRowId != previousRowId)
    {
        if(!IsDatabaseReference())
        {
            // Detach: the object becomes an unsaved copy linked to the record just written.
            std::lock_guard<std::mutex> lock(mObjectInfoMutex);
            mCopiedFromRowId = newRowId;
            mCopiedFromUuid = uuid;
            mDatabaseRecord.set_id(0);
            mDatabaseRecord.mutable_info()->clear_uuid();
        }
        HandleDatabaseIdChanged(previousRowId, newRowId);
        this->NotifyObjectDatabaseIdChanged();
    }
    if(rowId != 0)
        DatabaseObjectSupport::NotifySoundChanged(newRowId);
    else
        DatabaseObjectSupport::NotifySoundAdded(newRowId);
    JoinLibraryListeners();
    return newRowId;
}
} // namespace Orvane
