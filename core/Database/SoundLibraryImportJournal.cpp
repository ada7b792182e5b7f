// The journal of a write run (what it stages and syncs, or removes when it is undone), and the lookups of the
// committed files that wait for their places.
#include "Database/CommittedRun.h"
#include "Database/SoundLibrary.h"
#include "Database/SoundLibraryRun.h"

#include "Database/CollectionIds.h"
#include "Database/ImportCommitRecords.h"
#include "Database/LibraryFile.h"
#include "Database/MovedSource.h"
#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"
#include "File/FileUtil.h"
#include "Storage/StorableObjectBase.h"
#include "Util/Utf8Util.h"
#include "Util/UuidUtil.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Orvane
{
bool SoundLibrary::AppendToImportJournal(ImportPlacements& placements, const std::string& target,
                                         const std::string& source, std::string& temporary, bool removal, bool renamed,
                                         const std::string& sourceDigest, const std::string& sourceIdentity)
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return false; // a library that was not set up has no place for a journal
    // Runs that ended unresolved were resolved as this run began (WriteRun), before its transaction.
    if(!CreateImportJournal(placements))
        return false;
    temporary = removal ? std::string()
                        : ImportJournal::StagedFilePath(target, placements.journal.Run(), placements.stagedCount++);
    return placements.journal.Append({target, temporary, source, renamed, sourceDigest, sourceIdentity});
}

bool SoundLibrary::AppendNewFileToImportJournal(ImportPlacements& placements, const std::string& target)
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return false;
    if(!CreateImportJournal(placements))
        return false;
    return placements.journal.Append(ImportJournal::Entry::WrittenInPlace(target));
}

bool SoundLibrary::CreateImportJournal(ImportPlacements& placements)
{
    if(placements.journal.IsOpen())
        return true;
    std::string problem;
    if(placements.journal.Create(mFolder, mLibraryFolder.toString(), problem))
        return true;
    // A folder on the way that refuses is said with what stands there; any other cause by its error, as a write's.
    const int error = errno;
    if(error == ELOOP || error == ENOTDIR || error == EXDEV)
        placements.NoteFailure(problem);
    errno = error;
    return false;
}

bool SoundLibrary::SyncStagedFiles(ImportContext& context, bool beforeCommit)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr)
        return true;
    // The key table readers look paths up in follows the last entry, and is on the disk before the commit.
    if(beforeCommit && placements->journal.IsOpen())
    {
        if(!placements->journal.WriteKeyTable())
            return false;
        if(placements->unsyncedFiles == 0)
            return placements->journal.Sync();
    }
    if(placements->unsyncedFiles == 0)
        return true;
    const bool full = placements->unsyncedFiles >= mImportBatchFiles || placements->unsyncedBytes >= mImportBatchBytes;
    if(!beforeCommit && !full)
        return true;
    // The staged bytes and the journal that names them are on the disk before the rows can commit; a moved source
    // leaves its path only once the journal names it there.
    if(!RenameStagedSources(*placements) || !placements->journal.Flush() || !SyncLibraryFileSystems())
        return false;
    placements->unsyncedFiles = 0;
    placements->unsyncedBytes = 0;
    ReportImportStep(ImportStep::Synced);
    return true;
}

void SoundLibrary::RemoveStagedFiles(ImportPlacements& placements)
{
    if(!placements.journal.IsOpen())
        return;
    std::set<std::string> folders;
    std::vector<std::string> givenBack; // the paths of the renames back
    bool removed = true;
    for(const ImportPlacements::Staged& file : placements.staged)
    {
        if(file.temporary.empty())
            continue; // a removal that did not commit: the file stays
        if(file.inPlace)
        {
            // A new file that no row names: its rows were rolled back.
            removed = (mFolder.Unlink(file.target) || errno == ENOENT) && removed;
            continue;
        }
        folders.insert(std::filesystem::path(file.target).parent_path().string());
        std::string reason;
        if(!file.renamed)
            removed = (mFolder.Unlink(file.temporary) || errno == ENOENT) && removed;
        else if(!MovedSource::GiveBackRenamed(file.temporary, file.source, file.sourceIdentity, reason))
        {
            // Only the file the run renamed goes back: whatever else stands at its staged path stays there.
            std::cerr << "The import is undone, but " << reason << ".\n";
            removed = false;
        }
        else
            givenBack.insert(givenBack.end(), {file.temporary, file.source});
    }
    // The sources are back on the disk before the journal that names them goes.
    if(removed && !givenBack.empty())
        removed = MovedSource::SyncFoldersOf(givenBack);
    if(removed)
    {
        CommittedRun::RemoveRunFiles(mFolder, folders, placements.journal.Run());
        placements.journal.Remove();
    }
    // otherwise the journal stays, so that a later set-up finds what could not be removed now
    placements.staged.clear();
    placements.pendingRenames.clear();
    placements.lastStagingOfTarget.clear();
    placements.indexedCount = 0;
    placements.journal.Close();
}

bool SoundLibrary::IsLibraryFilePath(const std::string& path) const
{
    Poco::UUID uuid;
    try
    {
        uuid = UuidUtil::GetUuidFromFilePath(Poco::Path(path));
    }
    catch(const std::exception&)
    {
        return false;
    }
    return !uuid.isNull() && GetFilePathForUuid(uuid).toString() == path;
}

void SoundLibrary::ListWaitingRuns(SoundDatabase* database, WaitingRuns& runs) const
{
    runs.List(mFolder, mLibraryFolder.toString(), mCommittedJournals,
              [database](std::map<std::string, int64_t>& sequences, std::string& reason)
              { return ImportCommitRecords::Sequences(database, sequences, reason); });
}

CommittedFileReader::Waiting SoundLibrary::LookUpWaitingFile(const WaitingRuns& runs, const std::string& libraryPath)
{
    return runs.LookUp(libraryPath);
}

std::map<std::string, std::string> SoundLibrary::FindWaitingFiles(SoundDatabase* database) const
{
    WaitingRuns runs;
    ListWaitingRuns(database, runs);
    return runs.FirstStagedFiles([this](const std::string& path) { return IsLibraryFilePath(path); });
}

std::string SoundLibrary::CommittedFileOf(const std::map<std::string, std::string>& waiting, const std::string& path)
{
    const auto found = waiting.find(path);
    return found != waiting.end() ? found->second : path;
}

std::string SoundLibrary::GetCommittedFilePathForUuid(const Poco::UUID& uuid)
{
    const std::string target = GetFilePathForUuid(uuid).toString();
    const auto reading = LockReadConnection();
    if(!HasReadDatabase())
        return target;
    WaitingRuns runs;
    ListWaitingRuns(mReadDatabase.get(), runs);
    const CommittedFileReader::Waiting waiting = LookUpWaitingFile(runs, target);
    if(!waiting.cannotTell.empty())
    {
        std::cerr << "The library file '" << target << "' cannot be read: " << waiting.cannotTell << ".\n";
        return std::string();
    }
    for(const std::string& staged : waiting.staged)
    {
        struct stat info
        {
        };
        if(mFolder.Status(staged, info) && S_ISREG(info.st_mode))
            return staged;
    }
    return target;
}

std::string SoundLibrary::FileOfLibraryPathInRun(ImportContext& context, const std::string& path)
{
    if(std::string staged = FindStagedFile(context, path); !staged.empty())
    {
        const ImportPlacements::PendingRename* waiting = context.mPlacements->FindPendingRename(staged);
        return waiting != nullptr ? waiting->source : staged; // a source whose rename waits is still at its path
    }
    // Under the writer lock only this run's placements change what waits, and they come after its commit.
    if(!context.mWaitingFiles)
        context.mWaitingFiles = FindWaitingFiles(mDatabase.get());
    return CommittedFileOf(*context.mWaitingFiles, path);
}

void SoundLibrary::ImportRowsOfWaitingFiles(ImportContext& context)
{
    for(const auto& [target, staged] : FindWaitingFiles(mDatabase.get()))
    {
        Poco::UUID uuid;
        try
        {
            uuid = UuidUtil::GetUuidFromFilePath(Poco::Path(target));
        }
        catch(const std::exception&)
        {
            continue;
        }
        // The rows name the library's file, which the staged file becomes.
        struct Reading
        {
            ImportContext& context;
            ~Reading()
            {
                context.mWaitingFile.clear();
                context.mWaitingTarget.clear();
            }
        } const reading{context};
        context.mWaitingFile = staged;
        context.mWaitingTarget = target;
        VelkUuid collection;
        if(CollectionIds::NamesCollectionFolderFile(uuid))
        {
            // A bank or collection is read by the id its library path names; a bank's PCM data has no rows.
            if(!CollectionIds::ToMakerId(uuid, collection))
                continue;
            if(CollectionIds::NamesFlatBankFile(uuid))
                DoImportFlatSampleBank(Poco::File(staged), collection, context);
            else if(CollectionIds::NamesCollectionFile(uuid))
                DoImportCollectionFile(Poco::File(staged), collection, context);
            continue;
        }
        Poco::UUID stored;
        VelkProtocolMessage::ObjectInfo info;
        if(CheckStoredMessageSizes(staged, false) &&
           StorableObjectBase::ReadObjectInfoFromFile(staged, &info, nullptr) &&
           UuidUtil::CopyFromBytes(info.uuid(), stored) && stored == uuid)
            DoImportFile(Poco::File(staged), context, KeepInPlace);
    }
}

bool SoundLibrary::SyncLibraryFileSystems() const
{
    std::set<dev_t> synced;
    for(const Poco::Path* folder : {&mSoundFolder, &mCollectionFolder, &mLibraryFolder})
    {
        if(folder->toString().empty())
            continue;
        const int descriptor = mFolder.OpenFolder(folder->toString());
        if(descriptor < 0)
            return false;
        struct stat info
        {
        };
        bool ok = ::fstat(descriptor, &info) == 0;
        if(ok && synced.insert(info.st_dev).second)
            ok = ::syncfs(descriptor) == 0;
        ::close(descriptor);
        if(!ok)
            return false;
    }
    return true;
}

bool SoundLibrary::RowOfUuidExists(const std::string& libraryPath)
{
    Poco::UUID uuid;
    try
    {
        uuid = UuidUtil::GetUuidFromFilePath(Poco::Path(libraryPath));
    }
    catch(const std::exception&)
    {
        return false;
    }
    Record record;
    return !uuid.isNull() && HasDatabase() &&
           mDatabase->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                        SQLiteUtil::UUIDToFieldString(uuid), record);
}

bool SoundLibrary::LibraryFileHasRows(const Poco::UUID& uuid)
{
    if(!HasDatabase() || uuid.isNull())
        return false;
    VelkUuid id;
    if(!CollectionIds::NamesCollectionFolderFile(uuid) || !CollectionIds::ToMakerId(uuid, id))
    {
        Record record;
        return mDatabase->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                            SQLiteUtil::UUIDToFieldString(uuid), record);
    }
    // A bank's file and its PCM data belong to the rows of its multisamples (collection type 2); a collection
    // file's to the rows of its items, which share its first 12 bytes.
    for(const Poco::UUID& prefix : {Poco::UUID(CollectionIds::FirstMultiSampleOf(id)), uuid})
    {
        Rows rows;
        mDatabase->GetIdsLikeKeyPrefix(rows, VelkProtocolMessage::SoundDatabase::COLUMN_UUID,
                                       SQLiteUtil::PartialUUIDToFieldString(prefix, 12));
        if(!rows.IsEmpty())
            return true;
    }
    return false;
}
} // namespace Orvane
