// The checks every record passes before an import writes it: its text, and whether its id and the row of that id
// belong to whoever the record comes from (a flat bank, a collection file, or a user's file or buffer).
#include "Database/CollectionIds.h"
#include "Database/LibraryRecordText.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"

#include "Bank/PCM/SampleBankBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Object/Context.h"
#include "Util/UuidUtil.h"

#include <cerrno>

#include <sys/stat.h>

namespace Orvane
{
namespace
{
namespace ChecksDb = VelkProtocolMessage::SoundDatabase;

// A record the library writes is one it reads back.
static_assert(LibraryRecordText::MaxRecordBytes == SoundLibrary::MaxStoredMessageBytes);

// The result of CopyFromBytes is not looked at: an empty uuid field gives the nil UUID, which
// RowHasOwnFile tests for.
Poco::UUID checksUuidOf(const VelkProtocolMessage::ObjectInfo& info)
{
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(info.uuid(), uuid);
    return uuid;
}

bool checksIsBankRowType(int dataType)
{
    return dataType == ChecksDb::DATA_TYPE_SAMPLE || dataType == ChecksDb::DATA_TYPE_MULTISAMPLE;
}
} // namespace

void SoundLibrary::ListSkippedRecord(ImportContext& context, const std::string& origin, const Poco::UUID& uuid,
                                     const std::string& reason)
{
    // A count and the first reasons: a file of a million refused items must not keep a million texts.
    ImportResult& result = context.mResult;
    ++result.num_records_skipped;
    if(result.skipped_records.size() < ImportResult::MaxSkippedRecordReasons)
        result.skipped_records.push_back(origin + " " + uuid.toString() + ": " + reason);
}

// A path that cannot be looked at is no proof that nothing stands there. The callers here compare
// with absent, so an unreachable file counts as one that exists, and a permission error does not
// give its id away.
SoundLibrary::FileLook SoundLibrary::LookAtOwnFile(const std::string& path, std::string* cause) const
{
    struct stat status
    {
    };
    if(mFolder.Status(path, status))
        return FileLook::present;
    // errno is copied before a later call can change it.
    const int error = errno;
    if(error == ENOENT)
        return FileLook::absent;
    if(cause != nullptr)
        *cause = mFolder.Refusal(path, error);
    return FileLook::unreachable;
}

// The nil UUID and ids that name files of the collection folder answer false without a look at the
// disk. Any other row counts as a user's sound unless its file is known to be absent.
bool SoundLibrary::RowHasOwnFile(const Record& row) const
{
    const Poco::UUID uuid = checksUuidOf(row.info());
    return !uuid.isNull() && !CollectionIds::NamesCollectionFolderFile(uuid) &&
           LookAtOwnFile(GetFilePathForUuid(uuid).toString()) != FileLook::absent;
}

// Puts the stored row's four ties back over whatever info carries. RowBelongsToBank finds the bank
// of some rows by their original path, so an edit that changed it would cut the sound from its
// bank.
void SoundLibrary::KeepRowTies(const Record& row, VelkProtocolMessage::ObjectInfo& info) const
{
    if(RowHasOwnFile(row))
        return; // a user's sound: its information is all its own
    const VelkProtocolMessage::ObjectInfo& tied = row.info();
    *info.mutable_reference_uuid() = tied.reference_uuid();
    info.set_original_file_path(tied.original_file_path());
    info.set_collection_name(tied.collection_name());
    info.set_index_in_collection(tied.index_in_collection());
}

// A maker id is judged by its collection alone, even if the original path names another bank; the
// path decides only for other ids.
bool SoundLibrary::RowBelongsToBank(const Record& row, const VelkUuid& bank) const
{
    if(row.data_type() != ChecksDb::DATA_TYPE_MULTISAMPLE || RowHasOwnFile(row))
        return false;
    VelkUuid id;
    if(CollectionIds::ToMakerId(checksUuidOf(row.info()), id))
        return CollectionIds::SameCollection(id, CollectionIds::FirstMultiSampleOf(bank));
    // Multisamples with ids of their own: the rows the bank's file wrote.
    return UuidUtil::GetUuidFromFilePath(Poco::Path(row.info().original_file_path())) == Poco::UUID(bank);
}

// An id is claimed when the file of its collection, or of its flat bank, is there or cannot be
// looked at. The flat bank is asked about only for ids with the collection type of a first
// multisample.
bool SoundLibrary::MakerIdIsClaimed(const VelkUuid& id) const
{
    if(LookAtOwnFile(GetFilePathForUuid(Poco::UUID(CollectionIds::CollectionFileOf(id))).toString()) !=
       FileLook::absent)
        return true;
    return id.GetCollectionType() == CollectionIds::FirstMultiSampleOf(id).GetCollectionType() &&
           LookAtOwnFile(GetFilePathForUuid(Poco::UUID(CollectionIds::FlatBankFileOf(id))).toString()) !=
               FileLook::absent;
}

// Returns an empty string when the record may be written, otherwise the reason. The record's text
// is made valid even if it is refused, and existing holds a row only when found is true, which can
// also go with a refusal.
std::string SoundLibrary::CheckImportRecord(const std::string& payloadType, Record& record,
                                            const ImportContext& context, Record& existing, bool& found)
{
    found = false;
    VelkProtocolMessage::ObjectInfo& info = *record.mutable_info();
    LibraryRecordText::MakeValid(info);
    std::string refusal = LibraryRecordText::RefusalOf(info);
    if(!refusal.empty())
        return refusal;

    const Poco::UUID uuid = checksUuidOf(info);
    if(CollectionIds::NamesCollectionFolderFile(uuid) && payloadType != "PCM")
        return "its id names a file of a sample bank or collection";
    VelkUuid makerId;
    const bool isMakerId = CollectionIds::ToMakerId(uuid, makerId);
    const ImportRecordOwner& owner = context.mOwner;
    if(owner.seen.count(uuid) != 0)
        return "its id is used by an earlier record of the same file";

    found = mDatabase->ReadRecordWithKey(ChecksDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), existing);
    switch(owner.kind)
    {
    // A bank may bring ids that are not maker ids, so only its maker ids are held to its range. A
    // collection must use maker ids throughout.
    case ImportRecordOwner::Bank:
        if(isMakerId && !CollectionIds::SameCollection(makerId, CollectionIds::FirstMultiSampleOf(owner.id)))
            return "its id lies outside the bank's";
        if(found && !RowBelongsToBank(existing, owner.id))
            return "its id is the id of a sound that is not the bank's";
        break;
    case ImportRecordOwner::Collection:
        if(!isMakerId || !CollectionIds::SameCollection(makerId, owner.id))
            return "its id lies outside the collection's";
        if(found && RowHasOwnFile(existing))
            return "its id is the id of a sound that is not the collection's";
        break;
    case ImportRecordOwner::Loose:
        // The library's own files, read again by a rebuild, were all taken once.
        if(!context.mRebuilding && isMakerId && MakerIdIsClaimed(makerId))
            return "its id lies in the ids of an installed sample bank or collection";
        // A row without a file can still be taken over if it is no sample or multisample and its
        // id is unclaimed: a program row whose file was deleted passes.
        if(found && !RowHasOwnFile(existing))
        {
            VelkUuid rowId;
            const bool rowIsMakerId = CollectionIds::ToMakerId(checksUuidOf(existing.info()), rowId);
            if(checksIsBankRowType(existing.data_type()) || (rowIsMakerId && MakerIdIsClaimed(rowId)))
                return "its id is the id of a sound of a sample bank or collection";
        }
        break;
    }
    return std::string();
}

// Two kinds of save pass: row id 0 with a UUID the library does not hold, and a row id equal to
// that of the UUID's row. If the first rebuilt row id is 5001, row id 42 is refused before any
// look-up.
std::string SoundLibrary::CheckObjectSave(Record& record, const ImportContext& context)
{
    const int64_t id = record.id();
    if(id < 0)
        return "its row id is negative";
    const int64_t firstOfRebuild = mDatabase->GetFirstRowIdOfRebuild();
    if(id > 0 && id < firstOfRebuild)
        return "its row id was given before the sound library was rebuilt, and names no sound now (the rebuilt rows "
               "have ids from " +
               std::to_string(firstOfRebuild) + " on)";
    // A user's sound, as a buffer import takes it.
    Record existing;
    bool found = false;
    if(std::string refusal = CheckImportRecord(std::string(), record, context, existing, found); !refusal.empty())
        return refusal;
    if(found && existing.id() != id)
        return "its id is the id of the sound of row " + std::to_string(existing.id()) +
               (id != 0 ? ", which another row would hold too" : "");
    // A row found has the right id by now. A row id whose UUID has no row is refused either way;
    // the second look-up only picks the reason.
    if(id != 0 && !found)
    {
        Record named;
        if(!mDatabase->ReadRecordWithKey(mDatabase->GetPrimaryKeyColumn(), id, named))
            return "no row of the library has its row id";
        return "its row id names another sound (id " + checksUuidOf(named.info()).toString() + ")";
    }
    return std::string();
}

void SoundLibrary::FinishImportedBanks(ImportContext& context, bool committed)
{
    std::vector<std::unique_ptr<SampleBankBase>> banks;
    // Swapped out first, so the context holds no banks after either outcome.
    banks.swap(context.mBanksToRegister);
    Context* const owner = context.mOption.context;
    if(!committed || owner == nullptr)
        return; // the banks read are deleted; the registry keeps what it had
    SampleBankManager& registry = owner->GetSampleBankManager();
    for(std::unique_ptr<SampleBankBase>& bank : banks)
    {
        // The key has its own statement: as an argument beside std::move(bank), it could be
        // evaluated after the pointer had been moved away.
        const uint32_t key = SampleBankManager::GetBankKey(bank->GetBankUuid());
        registry.AddBank(key, std::move(bank));
    }
}
} // namespace Orvane
