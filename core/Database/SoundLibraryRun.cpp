// The run through which every write of the sound library goes: imports, the rebuild, edits, deletes,
// duplications and the saves of engine objects.
#include "Database/SoundLibraryRun.h"
#include "Database/AbandonedRuns.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Database/CollectionIds.h"
#include "Database/LibraryRebuild.h"
#include "Database/LibraryRecordText.h"
#include "Database/SQLiteSession.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Util/UuidUtil.h"

#include <Poco/Data/SQLite/SQLiteException.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>

namespace Orvane
{
SoundLibrary::ImportContext::ImportContext(const ImportOption& option, ImportResult& result, std::string rootPath)
    : mOption(option), mResult(result), mRootPath(std::move(rootPath))
{
}

bool SoundLibrary::RunEdit(Context* context, const std::function<bool(WriteRun&, ImportContext&)>& write, bool* waiting,
                           const std::function<void()>& tell)
{
    ImportOption option;
    option.context = context;
    ImportResult result;
    ImportContext edit(option, result);
    WriteRun run(*this, edit);
    const bool committed = run.Complete([&] { return write(run, edit); }, tell);
    if(waiting != nullptr)
        *waiting = !run.FilesWaiting().empty();
    return committed;
}

int64_t SoundLibrary::WriteObjectRecordAndFile(Context* context, const Record& record, const std::string& fileBytes,
                                               bool* fileWaiting)
{
    if(fileWaiting != nullptr)
        *fileWaiting = false;
    if(!HasDatabase())
        return 0;
    Poco::UUID uuid;
    UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
    if(const std::string refusal = LibraryRecordText::RefusalOfRecordSize(record.info()); !refusal.empty())
    {
        // Written, it could not be loaded, exported or edited again.
        std::cerr << "The sound library did not save the object of id " << uuid.toString() << ": " << refusal << ".\n";
        return 0;
    }
    if(!CheckStoredMessageSizesInBuffer(fileBytes, true)) // said, with the length of the item over the limit
    {
        std::cerr << "The sound library did not save the object of id " << uuid.toString()
                  << ": the library could not read its file back.\n";
        return 0;
    }
    int64_t rowId = 0;
    std::exception_ptr databaseError;
    const bool committed = RunEdit(
        context,
        [&](WriteRun&, ImportContext& edit)
        {
            Record checked = record;
            try
            {
                // Checked inside the run, against the rows its transaction sees.
                if(const std::string refusal = CheckObjectSave(checked, edit); !refusal.empty())
                {
                    std::cerr << "The sound library did not save the object '" + record.info().name() + "' (id " +
                                     uuid.toString() + ", row id " + std::to_string(record.id()) + "): " + refusal +
                                     "; nothing was written.\n";
                    return false;
                }
            }
            catch(const std::exception&)
            {
                databaseError = std::current_exception();
                throw;
            }
            if(!StageImportedBytes(edit, GetFilePathForUuid(uuid), fileBytes, nullptr))
                return false;
            try
            {
                const int64_t written = mDatabase->WriteRecord(checked);
                rowId = checked.id() != 0 ? checked.id() : written;
            }
            catch(const std::exception&)
            {
                databaseError = std::current_exception();
                throw;
            }
            NoteNameWritten(edit, checked);
            return rowId != 0;
        },
        fileWaiting);
    if(databaseError)
        std::rethrow_exception(databaseError);
    return committed ? rowId : 0;
}

namespace
{
std::string runErrorText(const std::exception& error)
{
    if(const auto* poco = dynamic_cast<const Poco::Exception*>(&error))
        return poco->displayText();
    return error.what();
}

// The database's refusal, with what stands at the paths of its journal files when that is no regular file.
std::string runDatabaseRefused(const std::string& database, const char* what, const std::exception& error)
{
    std::string text = "the database '" + database + "' refused " + what + " (" + runErrorText(error);
    for(const char* suffix : {"-wal", "-shm", "-journal"})
        if(const std::string standing = LibraryFileProblem::NotARegularFile(database + suffix); !standing.empty())
            text += "; " + standing;
    return text + ")";
}

// One write to the stream, so that the lines of writes on other threads stay whole.
void runSayNotDone(const char* what, const std::string& cause)
{
    std::cerr << std::string("The sound library's ") + (what != nullptr ? what : "write") + " was not done: " + cause +
                     "; nothing of it was written.\n";
}
} // namespace

SoundLibrary::WriteRun::WriteRun(SoundLibrary& library, ImportContext& context) : mLibrary(library), mContext(context)
{
    const ImportResult& result = mContext.mResult;
    mCountsBefore = {result.num_files_imported,          result.num_records_imported,
                     result.num_records_updated,         result.num_object_infos_updated,
                     result.num_pcm_bank_files_imported, result.imported_records.size()};
    // Runs are applied in their order: one that ended without being resolved is finished (or undone) before
    // this one reads or writes anything.
    mRefused = !AbandonedRuns(mLibrary).Resolve(mPlacements.waitingStagings);
    mContext.mWaitingFiles.reset(); // what waits is listed anew for this run
    mContext.mPlacements = &mPlacements;
    if(mRefused)
        return; // a run left files the library cannot tell of: this one writes nothing (said)
    const auto started = std::chrono::steady_clock::now();
    const auto session = mLibrary.mDatabase->GetSession();
    try
    {
        session->BeginTransaction(mLibrary.WriteWaitDeadline());
    }
    catch(const Poco::Data::SQLite::DBLockedException&)
    {
        throw; // the session said how long another connection held it
    }
    catch(const std::exception& exception)
    {
        runSayNotDone(mLibrary.mWriteWhat,
                      runDatabaseRefused(session->GetPath().toString(), "to begin its transaction", exception));
        throw;
    }
    mLibrary.CountWriteWait(started);
    mTransactionOpen = true;
}

SoundLibrary::WriteRun::~WriteRun()
{
    if(mState == State::Open)
        Undo();
    mContext.mPlacements = nullptr;
}

void SoundLibrary::WriteRun::CheckState(State expected) const
{
    if(mState != expected)
        throw std::logic_error("a step of the library's write run out of its order");
}

bool SoundLibrary::WriteRun::StageRemoval(const std::string& target)
{
    CheckState(State::Open);
    std::string none;
    errno = 0;
    if(!mLibrary.AppendToImportJournal(mPlacements, target, std::string(), none, true))
    {
        mPlacements.NoteJournalFailure(mLibrary.mLibraryFolder.toString());
        return false;
    }
    mPlacements.staged.push_back({std::string(), target, std::string()});
    ++mPlacements.unsyncedFiles; // the journal that names it is on the disk before the rows commit
    mLibrary.ReportImportStep(ImportStep::Staged);
    return true;
}

bool SoundLibrary::WriteRun::Complete(const std::function<bool()>& write, const std::function<void()>& tell,
                                      Telling telling)
{
    CheckState(State::Open);
    bool ok = false;
    try
    {
        // Stage: the rows are written in the open transaction, each file beside its place, named in the journal.
        ok = !mRefused && write();
        // Sync: every staged file, and the journal that names it, is complete on the disk before the commit.
        errno = 0;
        if(ok && !mLibrary.SyncStagedFiles(mContext, true))
        {
            mPlacements.NoteFailure("its staged files could not be synced to the disk" +
                                    (errno != 0 ? " (" + std::string(std::strerror(errno)) + ")" : std::string()));
            ok = false;
        }
        // No id the run gives may be given again by a later rebuild: the mark beside the database is above it.
        std::string markProblem;
        if(ok && !LibraryRebuild(mLibrary).KeepRowIdMark(markProblem))
        {
            mPlacements.NoteFailure(markProblem);
            ok = false;
        }
        // Record and commit: the run's record commits with its rows, so that the decision to place is theirs.
        if(ok)
            CommittedRun(mLibrary).Record(mPlacements);
    }
    catch(const std::exception& exception)
    {
        ok = false; // a file that could not be staged (its cause noted first), or a database error
        mPlacements.NoteFailure(runErrorText(exception));
    }
    if(!EndTransaction(ok))
    {
        if(!mPlacements.failure.empty())
            runSayNotDone(mLibrary.mWriteWhat, mPlacements.failure);
        Undo();
        if(tell && telling == Telling::WhateverTheOutcome)
            tell();
        return false;
    }
    mState = State::Committed;
    // Place, sync, resolve: every file that can takes its place, the others wait for the next set-up.
    CommittedRun(mLibrary).PlaceFiles(mPlacements, mWaiting);
    mContext.mResult.files_waiting.insert(mContext.mResult.files_waiting.end(), mWaiting.begin(), mWaiting.end());
    // Banks read by the run join the registry now, also when a file waits (the next set-up places it).
    mLibrary.FinishImportedBanks(mContext, true);
    std::vector<std::function<void()>> announcements;
    announcements.swap(mContext.mAfterCommit);
    for(const std::function<void()>& announce : announcements)
        announce();
    if(tell)
        tell();
    return true;
}

void SoundLibrary::AnnounceAfterCommit(ImportContext& context, std::function<void()> announce)
{
    if(context.mPlacements == nullptr)
        announce();
    else
        context.mAfterCommit.push_back(std::move(announce));
}

bool SoundLibrary::WriteRun::EndTransaction(bool commit)
{
    if(!mTransactionOpen)
        return false;
    mTransactionOpen = false;
    const auto session = mLibrary.mDatabase->GetSession();
    try
    {
        session->EndTransaction(commit);
        return commit;
    }
    catch(const std::exception& exception)
    {
        if(commit)
            mPlacements.NoteFailure(runDatabaseRefused(session->GetPath().toString(), "its commit", exception));
        try
        {
            if(session->IsInTransaction())
                session->EndTransaction(false);
        }
        catch(const std::exception&)
        {
        }
        return false;
    }
}

void SoundLibrary::WriteRun::Undo()
{
    EndTransaction(false);
    mState = State::Undone;
    // A dry run counts what it counted whatever its outcome; any other counts only what its commit kept.
    if(!mContext.mOption.dry_run)
    {
        ImportResult& result = mContext.mResult;
        result.num_files_imported = mCountsBefore.files;
        result.num_records_imported = mCountsBefore.recordsImported;
        result.num_records_updated = mCountsBefore.recordsUpdated;
        result.num_object_infos_updated = mCountsBefore.objectInfosUpdated;
        result.num_pcm_bank_files_imported = mCountsBefore.pcmBankFiles;
        if(result.imported_records.size() > mCountsBefore.importedRecords)
            result.imported_records.erase(result.imported_records.begin() + (ptrdiff_t) mCountsBefore.importedRecords,
                                          result.imported_records.end());
    }
    mContext.mAfterCommit.clear();
    mLibrary.RemoveStagedFiles(mPlacements);
    mLibrary.FinishImportedBanks(mContext, false);
}

void SoundLibrary::NotifyChangesInImport(ImportContext& context)
{
    if(!context.mAddedRowIds.IsEmpty())
    {
        const Rows added = context.mAddedRowIds;
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundAdded(this, added); });
    }
    if(!context.mChangedRowIds.IsEmpty())
    {
        const Rows changed = context.mChangedRowIds;
        listeners.Notify([&](Listener* listener) { listener->SoundLibrarySoundChanged(this, changed); });
    }
}
} // namespace Orvane
