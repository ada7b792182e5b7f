// The bookkeeping of an import's records: the entries of its result found by UUID, and the snapshot that takes
// back a record whose file could not be placed.
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"

namespace Orvane
{
namespace ImportDb = VelkProtocolMessage::SoundDatabase;

namespace
{
// Counted per thread and not set back in this code, so a caller measures a stretch of work by the
// difference of two readings on the same thread.
thread_local uint64_t importRecordComparisons = 0;
}

bool SoundLibrary::CountedUuidEqual::operator()(const Poco::UUID& a, const Poco::UUID& b) const
{
    ++importRecordComparisons;
    return a == b;
}

uint64_t SoundLibrary::GetImportRecordComparisonsForTesting()
{
    return importRecordComparisons;
}

// The index is filled lazily: mIndexedRecords says how many leading entries it covers, and each
// lookup first catches up with the rest. The pointer returned points into the vector, so it holds
// only until an entry is added or removed.
SoundLibrary::ImportedRecord* SoundLibrary::FindImportedRecord(ImportContext& context, const Poco::UUID& uuid)
{
    std::vector<ImportedRecord>& records = context.mResult.imported_records;
    if(context.mIndexedRecords > records.size())
    {
        // Entries were taken away behind the index's back: index them anew.
        context.mImportedRecordIndex.clear();
        context.mIndexedRecords = 0;
    }
    // With 3 of 5 entries indexed, this adds positions 3 and 4. A UUID already in the index keeps
    // its earlier position.
    for(; context.mIndexedRecords < records.size(); ++context.mIndexedRecords)
        context.mImportedRecordIndex.emplace(records[context.mIndexedRecords].uuid, context.mIndexedRecords);
    const auto found = context.mImportedRecordIndex.find(uuid);
    // A position is trusted only if it is in range and its entry still carries the UUID; otherwise
    // a stale index yields null instead of another record's entry.
    if(found == context.mImportedRecordIndex.end() || found->second >= records.size() ||
       !(records[found->second].uuid == uuid))
        return nullptr;
    return &records[found->second];
}

void SoundLibrary::AddImportedRecord(ImportContext& context, ImportedRecord&& entry)
{
    FindImportedRecord(context, entry.uuid); // indexes what came before
    std::vector<ImportedRecord>& records = context.mResult.imported_records;
    context.mImportedRecordIndex.emplace(entry.uuid, records.size()); // a UUID listed twice is found first
    records.push_back(std::move(entry));
    context.mIndexedRecords = records.size();
}

void SoundLibrary::RemoveImportedRecord(ImportContext& context, const Poco::UUID& uuid)
{
    ImportedRecord* entry = FindImportedRecord(context, uuid);
    if(entry == nullptr)
        return;
    std::vector<ImportedRecord>& records = context.mResult.imported_records;
    // Worked out before the erase, which invalidates the pointer.
    const size_t position = (size_t) (entry - records.data());
    records.erase(records.begin() + (std::ptrdiff_t) position);
    context.mImportedRecordIndex.erase(uuid);
    if(position == records.size())
    {
        context.mIndexedRecords = records.size(); // the last one: the others keep their places
        return;
    }
    // Later entries have moved down by one: removing position 1 of 4 leaves the indexed positions
    // 2 and 3 wrong, so the next lookup indexes from 0.
    context.mImportedRecordIndex.clear();
    context.mIndexedRecords = 0;
}

// Must run before the record's import changes anything. Everything is held by value, since the
// entry's pointer would not outlive a growing vector.
SoundLibrary::ImportRecordSnapshot SoundLibrary::TakeImportRecordSnapshot(const Poco::UUID& uuid,
                                                                          ImportContext& context)
{
    const ImportResult& result = context.mResult;
    ImportRecordSnapshot snapshot;
    snapshot.taken = true;
    snapshot.recordsImported = result.num_records_imported;
    snapshot.recordsUpdated = result.num_records_updated;
    snapshot.added = context.mAddedRowIds;
    snapshot.changed = context.mChangedRowIds;
    const ImportedRecord* entry = FindImportedRecord(context, uuid);
    snapshot.hadEntry = entry != nullptr;
    if(snapshot.hadEntry)
        snapshot.entry = *entry;
    const auto hash = context.mFileHashes.find(uuid);
    snapshot.hadHash = hash != context.mFileHashes.end();
    if(snapshot.hadHash)
        snapshot.hash = hash->second;
    snapshot.hadRow =
        mDatabase->ReadRecordWithKey(ImportDb::COLUMN_UUID, SQLiteUtil::UUIDToFieldString(uuid), snapshot.row);
    return snapshot;
}

// Counters and row sets go back whole, not by one record, so this has to run before another record
// is imported, or that one's counts are lost too.
void SoundLibrary::UndoImportRecord(const ImportRecordSnapshot& snapshot, const Poco::UUID& uuid, const Record& written,
                                    ImportContext& context)
{
    if(!snapshot.taken)
        return;
    // The sets first, so that a database error below never leaves the row to be announced.
    ImportResult& result = context.mResult;
    result.num_records_imported = snapshot.recordsImported;
    result.num_records_updated = snapshot.recordsUpdated;
    context.mAddedRowIds = snapshot.added;
    context.mChangedRowIds = snapshot.changed;
    // A row that existed is written back as it was; a new one is deleted by its id. An id of 0
    // means there is no row to delete.
    if(snapshot.hadRow)
    {
        mDatabase->WriteRecord(snapshot.row);
        NoteNameWritten(context, snapshot.row);
    }
    else if(written.id() != 0)
    {
        Rows added;
        added.AddSortedValue(written.id());
        mDatabase->DeleteRecords(added);
    }

    ImportedRecord* entry = FindImportedRecord(context, uuid);
    if(snapshot.hadEntry && entry != nullptr)
        *entry = snapshot.entry;
    else if(!snapshot.hadEntry && entry != nullptr)
        RemoveImportedRecord(context, uuid);
    // Without an earlier hash the entry is erased, so that the UUID does not keep the hash of a
    // file that was not placed.
    if(snapshot.hadHash)
        context.mFileHashes[uuid] = snapshot.hash;
    else
        context.mFileHashes.erase(uuid);
}
} // namespace Orvane
