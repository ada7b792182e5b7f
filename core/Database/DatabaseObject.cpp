/*
 * Gives stored objects their way to the sound library: its rows, its files, its write lock and its
 * listeners. What needs the library fetches the instance anew and answers false, 0, an empty
 * string or a null UUID when there is none, so callers see no exception for that case. Access to
 * the writing table goes through BoundLibraryDatabase, whose connection lock the caller keeps
 * until it returns. Items of collection files are opened beneath the library's folder and measured
 * before they are parsed.
 */
#include "Database/DatabaseObject.h"

#include "Database/LibraryFile.h"
#include "Database/LibraryFolder.h"
#include "Database/LibraryRebuild.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Engine/ProductBase.h"
#include "File/BinaryFileRead.h"
#include "Object/Context.h"
#include "Storage/CollectionFileCache.h"
#include "Storage/CollectionFileCacheManager.h"

#include <Poco/UUIDGenerator.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <limits>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace Orvane
{
namespace
{
// The library's writing table, with the lock of its connection held (a write of this thread holds it already):
// the recovery from damage releases and replaces the table's session only under that lock.
SoundDatabase* BoundLibraryDatabase(std::unique_lock<RecursiveTimedMutex>& connection)
{
    SoundLibrary* library = SoundLibrary::GetInstance();
    if(library == nullptr)
        return nullptr;
    // The lock is taken before the table and its session are looked at, and goes into the caller's
    // variable, so that the returned pointer stays usable until that variable is destroyed. It is
    // held even when null is returned for a missing session.
    connection = SoundLibrary::LockDatabaseConnection();
    SoundDatabase* database = library->GetDatabase();
    return database != nullptr && database->GetSession() != nullptr ? database : nullptr;
}
} // namespace

// The answer holds only for the moment: the lock ends with the call, and a recovery may release
// the session right after. WriteRecordAndFile therefore looks again under its own lock.
bool DatabaseObjectSupport::HasDatabase()
{
    std::unique_lock<RecursiveTimedMutex> connection;
    return BoundLibraryDatabase(connection) != nullptr;
}

bool DatabaseObjectSupport::ReadRecord(int64_t rowId, Record& record)
{
    std::unique_lock<RecursiveTimedMutex> connection;
    SoundDatabase* database = BoundLibraryDatabase(connection);
    return database != nullptr && database->ReadRecordWithKey(database->GetPrimaryKeyColumn(), rowId, record);
}

// Takes no connection lock here, the library's own read being used. The row is read into a local
// record, so the caller's record keeps its content on failure; fileBytes and fileFound are handed
// straight on and have no such protection.
bool DatabaseObjectSupport::ReadRecordWithFile(int64_t rowId, Record& record, std::string& fileBytes, bool& fileFound)
{
    SoundLibrary* library = SoundLibrary::GetInstance();
    Record read;
    if(library == nullptr || !library->ReadRecordWithFile(rowId, read, fileBytes, fileFound))
        return false;
    // A file whose message sizes do not pass counts as not found, while the record is still
    // delivered and the call returns true.
    fileFound = fileFound && SoundLibrary::CheckStoredMessageSizesInBuffer(fileBytes, true);
    record.Swap(&read);
    return true;
}

// 0 stands both for a UUID without a row and for a lookup that failed; with several rows the first
// one listed is taken.
int64_t DatabaseObjectSupport::FindRowIdForUuid(const Poco::UUID& uuid)
{
    SoundLibrary* library = SoundLibrary::GetInstance();
    std::vector<int64_t> rows;
    if(library == nullptr || !library->GetRowIdsForUuids({uuid}, rows) || rows.empty())
        return 0;
    return rows.front();
}

Poco::UUID DatabaseObjectSupport::GetUuidOfRow(int64_t rowId)
{
    std::unique_lock<RecursiveTimedMutex> connection;
    SoundDatabase* database = BoundLibraryDatabase(connection);
    return database != nullptr ? database->GetUUID(rowId) : Poco::UUID::null();
}

// Row id 0 passes without a lookup, a positive id only when its record can be read, a negative one
// never. A read that fails for another reason counts as a missing row too.
bool DatabaseObjectSupport::IsRowToWrite(int64_t rowId)
{
    Record record;
    if(rowId == 0 || (rowId > 0 && ReadRecord(rowId, record)))
        return true;
    {
        // An id given before the last rebuild is said as such.
        std::unique_lock<RecursiveTimedMutex> connection;
        SoundDatabase* database = BoundLibraryDatabase(connection);
        SoundLibraryBase::Rows rows;
        // The single row is given as a range, 7 as {7, 8}. The largest id is left out because
        // adding 1 to it would overflow; rows then stays empty.
        if(rowId > 0 && rowId != std::numeric_limits<int64_t>::max())
            rows.AddRange({rowId, rowId + 1});
        if(database != nullptr && LibraryRebuild::RefusesIdsGivenBefore(*database, rows, "save of an object"))
            return false;
    }
    std::cerr << "The sound library did not save the object under the row id " + std::to_string(rowId) +
                     ": no row of the library has that id; nothing was written.\n";
    return false;
}

// Keeps the library's lock behind a pointer, so that an empty WriteLock can stand for a lock not
// obtained.
struct DatabaseObjectSupport::WriteLock::Held
{
    SoundLibrary::WriteLock lock;
};

// Defaulted only below Held's definition, since destroying a Held needs the complete type.
DatabaseObjectSupport::WriteLock::WriteLock() = default;
DatabaseObjectSupport::WriteLock::WriteLock(WriteLock&& other) noexcept = default;
DatabaseObjectSupport::WriteLock::~WriteLock() = default;

DatabaseObjectSupport::WriteLock DatabaseObjectSupport::LockForWriting()
{
    WriteLock held;
    SoundLibrary* library = SoundLibrary::GetInstance();
    if(library == nullptr)
        return held;
    SoundLibrary::WriteLock lock = library->LockForWriting("save of an object");
    // Ownership moves into the returned object, so the writer lock lasts as long as that object.
    // When the library refuses the lock, mHeld stays unset, just as without a library.
    if(lock)
        held.mHeld.reset(new WriteLock::Held{std::move(lock)});
    return held;
}

// The connection stays locked through the whole write, so the session found by the check is still
// there when the library uses it. Without a usable database the result is 0 and nothing is
// written.
int64_t DatabaseObjectSupport::WriteRecordAndFile(Context* context, const Record& record, const std::string& fileBytes)
{
    SoundLibrary* library = SoundLibrary::GetInstance();
    std::unique_lock<RecursiveTimedMutex> connection;
    return library != nullptr && BoundLibraryDatabase(connection) != nullptr
               ? library->WriteObjectRecordAndFile(context, record, fileBytes)
               : 0;
}

std::string DatabaseObjectSupport::GetFilePathForUuid(const Poco::UUID& uuid)
{
    SoundLibrary* library = SoundLibrary::GetInstance();
    return library != nullptr ? library->GetFilePathForUuid(uuid).toString() : std::string();
}

std::string DatabaseObjectSupport::GetCommittedFilePathForUuid(const Poco::UUID& uuid)
{
    SoundLibrary* library = SoundLibrary::GetInstance();
    return library != nullptr ? library->GetCommittedFilePathForUuid(uuid) : std::string();
}

bool DatabaseObjectSupport::FileExists(const std::string& path)
{
    // Beneath the library's folder, as LibraryFile opens its files: no link followed at any component.
    SoundLibrary* library = SoundLibrary::GetInstance();
    struct stat status
    {
    };
    // A folder, device or link at the path counts as no file.
    return library != nullptr && !path.empty() && library->GetOwnFolder().Status(path, status) &&
           S_ISREG(status.st_mode);
}

namespace
{
// Opens the collection file at path beneath the library's folder into file; false when it cannot, said unless
// nothing is there.
bool openCollectionFile(const std::string& path, BinaryFileRead& file)
{
    SoundLibrary* library = SoundLibrary::GetInstance();
    if(library == nullptr || path.empty())
        return false;
    std::string cause;
    int error = 0;
    if(LibraryFile::OpenRegular(library->GetOwnFolder(), path, file, cause, error))
        return true;
    // A missing file is an ordinary answer and stays silent. Since error starts at 0, a refusal
    // that sets no error number is still reported.
    if(error != ENOENT)
        std::cerr << "The sound library cannot read the collection file '" + path + "': " + cause +
                         "; its item is not loaded.\n";
    return false;
}

// Whether the open collection file holds an item of that index in its first payload within the limit.
bool isLoadableItem(const BinaryFileRead& file, const std::string& path, uint32_t index)
{
    CollectionFileCacheManager* manager = CollectionFileCacheManager::GetInstance();
    const CollectionFileCache* cache =
        manager != nullptr ? manager->FindOrCreateCollectionFileCache(path, file.GetDescriptor()) : nullptr;
    if(cache == nullptr || cache->GetFileHeader().GetFileInfo().payload_info_size() == 0)
        return false;
    const std::vector<uint32_t>& offsets = cache->GetItemOffsets(0);
    if(index >= offsets.size())
        return false;
    // The item ends where the next one (or the next payload's first) starts; its length prefix takes up to 5 bytes.
    uint64_t end = 0;
    // With offsets 100, 250 and 400, item 1 ends at 400 and so spans 150 bytes. The last item has
    // no successor: it is measured to the second payload's first item, or to the file's end when
    // there is none, which counts whatever lies between as well.
    if(index + 1 < offsets.size())
        end = offsets[index + 1];
    else if(cache->GetFileHeader().GetFileInfo().payload_info_size() > 1 && !cache->GetItemOffsets(1).empty())
        end = cache->GetItemOffsets(1).front();
    else
        end = file.GetSize();
    // The first comparison keeps damaged offsets from wrapping the unsigned subtraction: an end of
    // 90 for an item at 100 would otherwise give a huge size. The limit is summed in 64 bits.
    return end >= offsets[index] && end - offsets[index] <= uint64_t(SoundLibrary::MaxStoredMessageBytes) + 5;
}
} // namespace

// Tells only about the file as opened here; ReadCollectionItem checks again on its own opening.
bool DatabaseObjectSupport::IsLoadableCollectionItem(const std::string& path, uint32_t index)
{
    BinaryFileRead file;
    return openCollectionFile(path, file) && isLoadableItem(file, path, index);
}

bool DatabaseObjectSupport::ReadCollectionItem(StorableObjectBase& object, const std::string& path, uint32_t index)
{
    // One opening for the check and the read: the file read is the file checked.
    BinaryFileRead file;
    // The index is bounded first because the reader takes it as an int. Payload 0 is the one
    // isLoadableItem measured, so both must name the same payload.
    return index <= uint32_t(INT32_MAX) && openCollectionFile(path, file) && isLoadableItem(file, path, index) &&
           object.ReadFromCollectionDescriptor(file.GetDescriptor(), path, 0, int(index), nullptr);
}

void DatabaseObjectSupport::AddLibraryListener(SoundLibraryBase::Listener* listener)
{
    if(SoundLibrary* library = SoundLibrary::GetInstance())
        library->listeners.Add(listener);
}

void DatabaseObjectSupport::RemoveLibraryListener(SoundLibraryBase::Listener* listener)
{
    // Never creates a library: one that is gone no longer lists anybody.
    if(SoundLibrary* library = SoundLibrary::GetInstanceWithoutCreating())
        library->listeners.Remove(listener);
}

void DatabaseObjectSupport::NotifySoundAdded(int64_t rowId)
{
    if(SoundLibrary* library = SoundLibrary::GetInstance())
        library->NotifySoundAdded(rowId);
}

void DatabaseObjectSupport::NotifySoundChanged(int64_t rowId)
{
    if(SoundLibrary* library = SoundLibrary::GetInstance())
        library->NotifySoundChanged(rowId);
}

Poco::UUID DatabaseObjectSupport::CreateUuid()
{
    return Poco::UUIDGenerator::defaultGenerator().createOne();
}

// Whole seconds since the epoch, fractions cut off; 0 means that no valid time is known. The
// product's mutex covers the instance check and the call on it, not the reading of the clock.
uint64_t DatabaseObjectSupport::GetRecordTime(Context* context)
{
    {
        std::lock_guard<std::mutex> lock(ProductBase::sMutex);
        if(ProductBase::sInstance == nullptr || !ProductBase::sInstance->IsDateTimeValid(context))
            return 0;
    }
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
}

// A null context gives a lock that owns no mutex. Otherwise the context must outlive the returned
// lock, which unlocks the context's mutex when destroyed.
std::unique_lock<SharedRecursiveMutex> DatabaseObjectSupport::LockContext(Context* context)
{
    if(context == nullptr)
        return std::unique_lock<SharedRecursiveMutex>();
    return std::unique_lock<SharedRecursiveMutex>(context->GetLock());
}
} // namespace Orvane
