// The resolution of the write runs whose process or thread is gone, from the journals they left.
#include "Database/AbandonedRuns.h"

#include "Database/ImportCommitRecords.h"
#include "Database/ImportJournal.h"
#include "Database/LibraryFile.h"
#include "Database/LibraryFolder.h"
#include "Database/LibraryRebuild.h"
#include "Database/LostCommitRuns.h"
#include "Database/MovedSource.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "Database/WaitingRuns.h"
#include "Util/UuidUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// The hidden files below the folders that the name test takes, found beneath the library's folder.
std::vector<std::string> abandonedFindHiddenFiles(const LibraryFolder& library, const std::vector<std::string>& folders,
                                                  const std::function<bool(const std::string&)>& takes)
{
    std::vector<std::string> found;
    for(const std::string& folder : folders)
        for(const std::string& file : library.FilesBelow(folder))
        {
            const std::string name = std::filesystem::path(file).filename().string();
            if(name.size() > 1 && name[0] == '.' && takes(name))
                found.push_back(file);
        }
    return found;
}

std::string abandonedFileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The sequence of the commit of the run whose journal is at path: the database's record of it, else the journal's
// own mark (the record went with a database moved aside; marked is set); 0 when the run did not commit or is
// still running.
int64_t abandonedCommitSequence(const LibraryFolder& folder, const std::map<std::string, int64_t>& sequences,
                                const std::string& path, bool& marked)
{
    const auto recorded = sequences.find(ImportJournal::RunOfFileName(abandonedFileNameOf(path)));
    marked = recorded == sequences.end();
    return marked ? ImportJournal::MarkedSequence(folder, path) : recorded->second;
}

// Why the journal at path does not open (error), with its owner and mode when it stands there: whose journal stops
// the library, and who can let it be read.
// The sequence of every run the database records (ImportCommitRecords::Sequences), told only by records that pass
// their check: a run is undone on the absence of its record, and a garbled record must not undo a committed run.
bool abandonedCommitSequences(SoundDatabase* database, std::map<std::string, int64_t>& sequences, std::string& reason)
{
    if(!ImportCommitRecords::Sequences(database, sequences, reason))
        return false;
    try
    {
        if(ImportCommitRecords::Check(database, reason))
            return true;
    }
    catch(const std::exception& exception)
    {
        reason = std::string("the database's commit records cannot be checked: ") + exception.what();
    }
    sequences.clear();
    return false;
}

std::string abandonedOpenFailure(const LibraryFolder& folder, const std::string& path, int error)
{
    std::string cause = std::strerror(error);
    struct stat info
    {
    };
    if(!folder.Status(path, info))
        return cause;
    char mode[16];
    std::snprintf(mode, sizeof(mode), "%04o", (unsigned) (info.st_mode & 07777));
    cause += "; its owner is " + ImportJournal::OwnerText(info.st_uid) + ", its mode " + mode;
    if(info.st_uid != ::geteuid())
        cause += ": it is another account's, and only its owner can let it be read";
    return cause;
}

// Whether the journal at path is a regular file of another account that this account cannot write: one this
// account can neither have written nor, when it cannot open it, read.
bool abandonedOthersUnwritable(const LibraryFolder& folder, const std::string& path)
{
    LibraryFolder::Place place;
    std::string problem;
    struct stat info
    {
    };
    return folder.Find(path, place, problem) &&
           ::fstatat(place.Folder(), place.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
           info.st_uid != ::geteuid() && ::faccessat(place.Folder(), place.Name(), W_OK, AT_EACCESS) != 0;
}

// Says that the library cannot tell which files the runs of a journal (or of a journals folder) left waiting.
void abandonedSayCannotTell(const std::string& what)
{
    std::cerr << "The sound library cannot tell which files its abandoned writes left waiting: " << what
              << "; nothing is written until it can be read.\n";
}
} // namespace

bool AbandonedRuns::Resolve()
{
    WaitingStagings waiting;
    return Resolve(waiting);
}

bool AbandonedRuns::Resolve(WaitingStagings& waiting)
{
    waiting.clear();
    if(mLibrary.mLibraryFolder.toString().empty())
        return true;
    std::vector<Journal> journals;
    if(!ListJournals(journals))
        return false;
    OrderByCommit(journals);
    // The journals left for later are said once for the call, with their count: every write run comes here.
    Deferred deferred;
    for(const Journal& journal : journals)
        if(!ResolveJournalAt(journal, deferred, waiting))
            return false;
    deferred.Say();
    return true;
}

bool AbandonedRuns::ListJournals(std::vector<Journal>& journals) const
{
    const std::string folder = mLibrary.mLibraryFolder.toString();
    std::vector<std::string> names;
    if(!mLibrary.mFolder.List(folder, names))
    {
        abandonedSayCannotTell(WaitingRuns::FolderUnlisted(folder, mLibrary.mFolder.FolderProblem(folder, errno)));
        return false;
    }
    for(const std::string& name : names)
        if(!ImportJournal::RunOfFileName(name).empty())
            journals.emplace_back(0, (std::filesystem::path(folder) / name).string());
    // A journal that cannot be read may name files that a run committed; none is resolved before all can be.
    for(const auto& [sequence, path] : journals)
    {
        const int descriptor = LibraryFile::OpenWithoutFollowing(mLibrary.mFolder, path);
        const int error = errno;
        if(descriptor >= 0)
            ::close(descriptor);
        // A link is moved aside later; a journal gone has ended; another account's is judged with its commit.
        else if(error != ELOOP && error != ENOENT && !abandonedOthersUnwritable(mLibrary.mFolder, path))
        {
            abandonedSayCannotTell(
                WaitingRuns::JournalUnreadable(path, abandonedOpenFailure(mLibrary.mFolder, path, error)));
            return false;
        }
    }
    return true;
}

void AbandonedRuns::OrderByCommit(std::vector<Journal>& journals)
{
    // Runs that did not commit first (their staged files only go), then the committed ones in the order of their
    // commits, so that a run's files replace those of the runs before it and never the other way round.
    std::map<std::string, int64_t> sequences;
    mUnknownCommits.clear();
    const bool known =
        journals.empty() || abandonedCommitSequences(mLibrary.mDatabase.get(), sequences, mUnknownCommits);
    for(auto& [sequence, path] : journals)
    {
        bool marked = false;
        sequence = known ? abandonedCommitSequence(mLibrary.mFolder, sequences, path, marked) : -1;
        if(marked && sequence > 0)
            ImportCommitRecords::Carry(*mLibrary.mDatabase, ImportJournal::RunOfFileName(abandonedFileNameOf(path)),
                                       sequence);
    }
    std::sort(journals.begin(), journals.end());
}

bool AbandonedRuns::ResolveJournalAt(const Journal& journal, Deferred& deferred, WaitingStagings& waiting)
{
    const int64_t sequence = journal.first;
    const std::string& path = journal.second;
    // A run that may have committed (the database records it, or cannot tell) whose journal is no journal that can
    // be read left files waiting that no one can name: nothing is resolved, nor moved aside.
    const auto cannotTell = [&](const std::string& cause)
    {
        abandonedSayCannotTell(WaitingRuns::JournalUnreadable(path, cause));
        return false;
    };
    // Opened without blocking and without following a link, and checked as opened: a pipe, a folder or a link put
    // in a journal's place can neither hold the library nor lead it elsewhere.
    const int descriptor = LibraryFile::OpenWithoutFollowing(mLibrary.mFolder, path);
    if(descriptor < 0)
    {
        if(errno == ELOOP && sequence != 0)
            return cannotTell("it is a symbolic link");
        const int error = errno;
        if(error == ELOOP)
            MoveRejectedAside(path, "it is a symbolic link");
        else if(error != ENOENT && !OthersRunLeavesNothingWaiting(path, sequence))
            return cannotTell(abandonedOpenFailure(mLibrary.mFolder, path, error));
        else if(error != ENOENT)
            std::cerr << "The import journal '" << path << "' cannot be read ("
                      << abandonedOpenFailure(mLibrary.mFolder, path, error)
                      << "). The database records no commit of its run: it leaves no file waiting, and it is left for "
                      << "its owner.\n";
        return true;
    }
    struct stat info
    {
    };
    std::string rejection;
    if(::fstat(descriptor, &info) != 0)
        rejection = "it cannot be read";
    else if(!S_ISREG(info.st_mode))
        rejection = "it is not a regular file";
    else if((unsigned long long) info.st_size > ImportJournal::LargestFile)
        rejection = "it is larger than any import journal";
    if(!rejection.empty())
    {
        ::close(descriptor);
        if(sequence != 0)
            return cannotTell(rejection);
        MoveRejectedAside(path, rejection);
        return true;
    }
    // A journal whose lock is held belongs to a run that is still going, in this process or another.
    if(!ImportJournal::Lock(descriptor, false) || !ImportJournal::StillNames(mLibrary.mFolder, path, descriptor))
    {
        ::close(descriptor);
        return true;
    }
    std::string reason = sequence < 0 ? mUnknownCommits : std::string();
    const Resolution resolution =
        sequence < 0 ? Resolution::Deferred : ResolveJournal(path, descriptor, sequence, reason, waiting);
    switch(resolution)
    {
    case Resolution::Resolved:
        break;
    case Resolution::Deferred:
        deferred.Note(path, reason);
        break;
    case Resolution::Rejected:
        MoveRejectedAside(path, reason);
        break;
    case Resolution::CannotTell:
        ::close(descriptor);
        return cannotTell(reason);
    case Resolution::LeftForOwner:
        std::cerr << reason << "\n";
        break;
    }
    ::close(descriptor);
    return NoteLostCommit(path, sequence, resolution);
}

void AbandonedRuns::Deferred::Note(const std::string& path, const std::string& why)
{
    if(count++ > 0)
        return;
    first = path;
    reason = why;
}

void AbandonedRuns::Deferred::Say() const
{
    if(count == 1)
        std::cerr << "The import journal '" << first << "' is left for a later set-up: " << reason << ".\n";
    else if(count > 1)
        std::cerr << "The " << count << " import journals of the library are left for a later set-up; the first, '"
                  << first << "': " << reason << ".\n";
}

bool AbandonedRuns::AnyLeft() const
{
    const std::string folder = mLibrary.mLibraryFolder.toString();
    if(folder.empty())
        return false;
    std::vector<std::string> names;
    mLibrary.mFolder.List(folder, names);
    for(const std::string& name : names)
    {
        if(ImportJournal::RunOfFileName(name).empty())
            continue;
        const int descriptor =
            LibraryFile::OpenWithoutFollowing(mLibrary.mFolder, (std::filesystem::path(folder) / name).string());
        if(descriptor < 0)
        {
            if(errno == ELOOP)
                return true; // a link, which a resolution moves aside
            continue;
        }
        // A shared probe: a live run holds its journal exclusively. Released at once by the close.
        const bool free = ::flock(descriptor, LOCK_SH | LOCK_NB) == 0;
        ::close(descriptor);
        if(free)
            return true;
    }
    return false;
}

void AbandonedRuns::MoveRejectedAside(const std::string& path, const std::string& reason)
{
    // Kept for inspection where no resolution looks again, with the hidden files of its run: nothing else it names
    // is touched.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string aside = Poco::Path(mLibrary.mLibraryFolder)
                                  .popDirectory()
                                  .setFileName(name.substr(1) + ".rejected-" + stamp)
                                  .toString();
    if(!mLibrary.mFolder.Rename(path, aside, false))
    {
        std::cerr << "The import journal '" << path << "' was not acted on (" << reason
                  << ") and cannot be moved aside.\n";
        return;
    }
    std::cerr << "The import journal '" << path << "' was not acted on (" << reason << "); it was moved to '" << aside
              << "'.\n";
    const std::string run = ImportJournal::RunOfFileName(name);
    if(run.empty())
        return;
    const std::vector<std::string> staged = abandonedFindHiddenFiles(
        mLibrary.mFolder, {mLibrary.mSoundFolder.toString(), mLibrary.mCollectionFolder.toString()},
        [&](const std::string& file) { return ImportJournal::NameIsOfRun(file, run); });
    if(staged.empty())
        return;
    const std::string stagedAside = aside + ".staged";
    std::string problem;
    mLibrary.mFolder.MakeFolders(stagedAside, problem);
    for(const std::string& file : staged)
    {
        const std::string target = stagedAside + "/" + std::filesystem::path(file).filename().string();
        if(!mLibrary.mFolder.Rename(file, target, false))
            std::cerr << "The staged file '" << file << "' of that journal cannot be moved aside.\n";
    }
    std::cerr << "Its " << staged.size() << " staged files were moved to '" << stagedAside << "'.\n";
}

void AbandonedRuns::RemoveOrphanedStagedFiles()
{
    const std::string folder = mLibrary.mLibraryFolder.toString();
    if(folder.empty())
        return;
    std::map<std::string, std::vector<std::string>> orphans;
    for(const std::string& file : abandonedFindHiddenFiles(
            mLibrary.mFolder, {mLibrary.mSoundFolder.toString(), mLibrary.mCollectionFolder.toString()},
            [](const std::string& name) { return !ImportJournal::RunOfStagedName(name).empty(); }))
        orphans[ImportJournal::RunOfStagedName(std::filesystem::path(file).filename().string())].push_back(file);
    // The runs that still have a journal (live, or left for a later set-up), listed after the files: a run makes
    // its journal before it stages a file, so a live run whose file was found is found here too.
    std::vector<std::string> names;
    if(!mLibrary.mFolder.List(folder, names))
        return; // no run's journal can be told: no file is orphaned
    for(const std::string& name : names)
    {
        const std::string run = ImportJournal::RunOfFileName(name);
        if(!run.empty())
            orphans.erase(run);
    }
    std::map<std::string, int64_t> sequences;
    std::string reason;
    const bool known = orphans.empty() || abandonedCommitSequences(mLibrary.mDatabase.get(), sequences, reason);
    for(const auto& [run, files] : orphans)
    {
        const bool committed = sequences.count(run) != 0;
        if(!known || committed)
        {
            std::cerr << "The " << files.size() << " staged files of the import run " << run
                      << " have no journal and are left: " << (committed ? std::string("the run committed") : reason)
                      << ".\n";
            continue;
        }
        // The run is gone without its commit: nothing of it counts. Its journal was lost before its first sync, or
        // taken away since; then a file may be a source its move renamed, kept unless it is a copy.
        for(const std::string& file : files)
            CommittedRun::RemoveOrSetAside(mLibrary.mFolder, file, run, "has no journal that accounts for it");
    }
}

AbandonedRuns::Resolution AbandonedRuns::ResolveJournal(const std::string& path, int descriptor, int64_t sequence,
                                                        std::string& reason, WaitingStagings& waiting)
{
    struct stat info
    {
    };
    if(::fstat(descriptor, &info) != 0)
    {
        reason = "it cannot be read";
        return Resolution::Deferred;
    }
    ImportJournal::Contents contents;
    // The database records the commit of a run whose journal does not parse: what it left waiting is unknown.
    if(!ImportJournal::Parse(descriptor, (unsigned long long) info.st_size, contents, reason))
        return sequence > 0 ? Resolution::CannotTell : Resolution::Rejected;
    if(!contents.hasHeader && sequence > 0)
    {
        reason = "it is empty, though its run committed";
        return Resolution::CannotTell;
    }
    if(!contents.hasHeader)
    {
        // Killed before its first record, it named nothing and staged nothing (its header comes first): a file of
        // its run found all the same outlived a journal cut to nothing, and may be a source its move renamed.
        const std::string run = ImportJournal::RunOfFileName(abandonedFileNameOf(path));
        mLibrary.mFolder.Unlink(path);
        for(const std::string& file : abandonedFindHiddenFiles(
                mLibrary.mFolder, {mLibrary.mSoundFolder.toString(), mLibrary.mCollectionFolder.toString()},
                [&](const std::string& name) { return !run.empty() && ImportJournal::NameIsOfRun(name, run); }))
            CommittedRun::RemoveOrSetAside(mLibrary.mFolder, file, run, "is of a run whose journal is empty");
        return Resolution::Resolved;
    }
    // The library may have been opened under another path since (its folder moved, or mounted elsewhere): its
    // journals name its own files by their place in it.
    TakeToThisLibrary(contents);
    std::set<std::string> folders;
    if(!JournalNamesOwnFiles(path, contents, folders, reason))
        return Resolution::Rejected;
    if(sequence < 0)
    {
        reason = "the database cannot tell whether it committed";
        return Resolution::Deferred;
    }
    const bool committed = sequence > 0;
    // What a committed run leaves waiting is superseded by the files of the runs committed after it.
    const auto deferred = [&]
    {
        for(const ImportJournal::Entry& entry : contents.entries)
            if(!entry.temporary.empty() && !entry.inPlace)
                waiting[entry.target].push_back({sequence, entry.temporary});
        return Resolution::Deferred;
    };
    if(LeftForItsOwner(path, descriptor, contents, reason))
    {
        if(committed)
            deferred(); // its staged files wait where they are, for readers and later runs
        return Resolution::LeftForOwner;
    }
    if(committed)
    {
        // The rows are in: the files staged take their places, and deleted rows' files go, in the order named;
        // one that cannot does not stop the others.
        for(const ImportJournal::Entry& entry : contents.entries)
        {
            if(entry.inPlace)
                continue; // at its path, on the disk before the commit
            std::string problem;
            const CommittedRun::Placement placement =
                CommittedRun(mLibrary).PlaceEntry(entry.target, entry.temporary, sequence, problem, waiting);
            if(placement == CommittedRun::Placement::NotAFile && reason.empty())
                reason = "the staged file '" + entry.temporary + "' " + problem + ": it does not take a sound's place";
            else if(placement == CommittedRun::Placement::Failed && reason.empty())
                reason = "'" + entry.target + "' cannot " +
                         (entry.temporary.empty() ? "be removed: " : "take its place: ") + problem;
        }
        if(!reason.empty())
        {
            mLibrary.SyncLibraryFileSystems(); // what did take its place is on the disk; the rest waits
            return deferred();
        }
        if(!mLibrary.SyncLibraryFileSystems())
        {
            reason = "the library's files cannot be synced";
            return deferred();
        }
        CommittedRun(mLibrary).End(contents.entries, contents.run, path, true);
        return Resolution::Resolved;
    }
    // Renamed sources go back first: one that cannot keeps the run, and every file of it, for a later set-up.
    std::vector<std::string> givenBack;
    for(const ImportJournal::Entry& entry : contents.entries)
    {
        if(entry.renamed && !GiveBackRenamedSource(entry, reason))
            return Resolution::Deferred;
        if(entry.renamed)
            givenBack.insert(givenBack.end(), {entry.temporary, entry.source});
    }
    if(!MovedSource::SyncFoldersOf(givenBack))
    {
        reason = "the folders of its moved sources cannot be synced";
        return Resolution::Deferred;
    }
    for(const ImportJournal::Entry& entry : contents.entries)
        if(!entry.temporary.empty() && !entry.renamed && !entry.inPlace)
        {
            if(!KeepNewVersionOfLostCommit(path, entry, contents.run, reason))
                return Resolution::Deferred;
            mLibrary.mFolder.Unlink(entry.temporary);
        }
    // A new file written in place goes while no row names it: a row that does is the library's, whatever the journal
    // says (a commit whose record and mark were both lost). With the database lost, no row can tell: it stays.
    const bool keptInPlace = KeepRunOfLostCommit(path, contents);
    for(const ImportJournal::Entry& entry : contents.entries)
    {
        if(!entry.inPlace || keptInPlace)
            continue;
        bool named = true;
        try
        {
            named = mLibrary.LibraryFileHasRows(UuidUtil::GetUuidFromFilePath(Poco::Path(entry.target)));
        }
        catch(const std::exception& exception)
        {
            reason = "the database cannot tell whether a row names '" + entry.target + "' (" + exception.what() + ")";
            return Resolution::Deferred;
        }
        LibraryFolder::Place place;
        std::string problem;
        if(named)
            continue;
        // Found beneath the library's folder: a folder on the way that is a link or no folder removes nothing.
        if(!mLibrary.mFolder.Find(entry.target, place, problem))
        {
            if(errno == ENOENT)
                continue;
            reason = "the new file '" + entry.target + "' of the run is not removed: " + problem;
            return Resolution::Deferred;
        }
        if(::unlinkat(place.Folder(), place.Name(), 0) != 0 && errno != ENOENT)
        {
            reason = "the new file '" + entry.target + "' of the run cannot be removed: " + std::strerror(errno);
            return Resolution::Deferred;
        }
    }
    // The run's files go, wherever they are (a run killed before its sync named none of those it staged): a move
    // renames a source only once the journal that names it is on the disk, so a file that a whole journal does not
    // name is a staged copy. A journal cut short (by a repair, a tool or a disk fault: a crash does not tear its
    // records) may have lost the record of a source its move renamed: a file it does not name is kept.
    unsigned long long end = 0;
    std::string torn;
    const bool whole = ImportJournal::ScanRecords(
                           descriptor, 0, (unsigned long long) info.st_size,
                           [](unsigned long long, std::string_view, std::string&) { return true; }, end, torn) &&
                       end == (unsigned long long) info.st_size;
    const std::set<std::string> named = CommittedRun::NamedStagedFiles(contents.entries);
    for(const std::string& file : abandonedFindHiddenFiles(
            mLibrary.mFolder, {mLibrary.mSoundFolder.toString(), mLibrary.mCollectionFolder.toString()},
            [&](const std::string& name) { return ImportJournal::NameIsOfRun(name, contents.run); }))
        if(whole || named.count(file) != 0)
            mLibrary.mFolder.Unlink(file);
        else
            CommittedRun::RemoveOrSetAside(mLibrary.mFolder, file, contents.run,
                                           "is of a run whose journal was cut short and does not name it");
    mLibrary.mFolder.Unlink(path);
    return Resolution::Resolved;
}

bool AbandonedRuns::OthersRunLeavesNothingWaiting(const std::string& path, int64_t sequence)
{
    if(sequence != 0 || !abandonedOthersUnwritable(mLibrary.mFolder, path) ||
       CommitsLost(ImportJournal::RunOfFileName(abandonedFileNameOf(path))))
        return false;
    // A file moved aside for damage took its commit records with it: only a database never rebuilt holds every
    // commit since the library began.
    try
    {
        return mLibrary.mDatabase != nullptr && mLibrary.mDatabase->GetFirstRowIdOfRebuild() == 0;
    }
    catch(const std::exception&)
    {
        return false;
    }
}

bool AbandonedRuns::CommitsLost()
{
    if(mCommitsLost < 0)
    {
        try
        {
            mCommitsLost = mLibrary.mDatabase != nullptr && LibraryRebuild(mLibrary).HasMark() ? 1 : 0;
        }
        catch(const std::exception&)
        {
            mCommitsLost = 1; // a database that cannot say so cannot tell a commit either
        }
    }
    return mCommitsLost == 1;
}

bool AbandonedRuns::CommitsLost(const std::string& run)
{
    return CommitsLost() || !ListedRunsRead() || mListedRuns.count(run) != 0;
}

bool AbandonedRuns::ListedRunsRead()
{
    if(mListedRead < 0)
    {
        try
        {
            if(mLibrary.mDatabase != nullptr)
                mListedRuns = LostCommitRuns::Runs(*mLibrary.mDatabase);
            mListedRead = 1;
        }
        catch(const std::exception&)
        {
            mListedRead = 0;
        }
    }
    return mListedRead == 1;
}

bool AbandonedRuns::NoteLostCommit(const std::string& path, int64_t sequence, Resolution resolution)
{
    if(sequence != 0 || mLibrary.mDatabase == nullptr)
        return true;
    const std::string run = ImportJournal::RunOfFileName(abandonedFileNameOf(path));
    const bool listed = ListedRunsRead() && mListedRuns.count(run) != 0;
    if(resolution == Resolution::Resolved || resolution == Resolution::Rejected)
    {
        if(listed && LostCommitRuns::Forget(*mLibrary.mDatabase, run))
            mListedRuns.erase(run);
        return true;
    }
    if(resolution != Resolution::Deferred || listed || !CommitsLost())
        return true;
    // Listed before the rebuild's rows commit and clear its mark: a later resolution keeps what it may have committed.
    try
    {
        LostCommitRuns::Record(*mLibrary.mDatabase, run);
        mListedRuns.insert(run);
        return true;
    }
    catch(const std::exception& exception)
    {
        std::cerr << "The import journal '" << path << "' is of a run that may have committed, and the sound "
                  << "database cannot keep it listed for a later set-up (" << exception.what()
                  << "); nothing is written until it can.\n";
        return false;
    }
}

bool AbandonedRuns::KeepRunOfLostCommit(const std::string& path, const ImportJournal::Contents& contents)
{
    if(std::none_of(contents.entries.begin(), contents.entries.end(),
                    [](const ImportJournal::Entry& entry) { return entry.inPlace; }) ||
       !CommitsLost(contents.run))
        return false;
    size_t standing = 0; // a run killed before it wrote them all named more than it wrote
    for(const ImportJournal::Entry& entry : contents.entries)
    {
        struct stat info
        {
        };
        standing += entry.inPlace && mLibrary.mFolder.Status(entry.target, info) ? 1 : 0;
    }
    if(standing > 0)
        std::cerr << "The import journal '" << path << "' has no mark of its run's commit, and the database that "
                  << "recorded the commits was lost: the run may have committed, so the " << standing
                  << " new files it wrote in the library are kept"
                  << (CommitsLost() ? " and the rebuild takes them in" : "") << ".\n";
    return true;
}

bool AbandonedRuns::LeftForItsOwner(const std::string& path, int descriptor, const ImportJournal::Contents& contents,
                                    std::string& reason) const
{
    const auto moved = std::find_if(contents.entries.begin(), contents.entries.end(),
                                    [](const ImportJournal::Entry& entry) { return !entry.source.empty(); });
    std::string owner;
    if(moved == contents.entries.end() || ImportJournal::WrittenByThisAccountAlone(descriptor, owner))
        return false;
    reason = "The import journal '" + path + "' names files outside the library (the moved source '" + moved->source +
             "'), and it is not this account's alone: its owner is " + owner +
             ". Nothing outside the library is done on its word; it is left for its owner.";
    return true;
}

bool AbandonedRuns::GiveBackRenamedSource(const ImportJournal::Entry& entry, std::string& reason)
{
    return MovedSource::GiveBackRenamed(entry.temporary, entry.source, entry.sourceIdentity, reason);
}

bool AbandonedRuns::NameFileToRead(const ImportJournal::Entry& entry, std::string& reason)
{
    try
    {
        LibraryRebuild(mLibrary).NameFileToRead(entry.target);
        return true;
    }
    catch(const std::exception& exception)
    {
        reason = "the new sound '" + entry.temporary + "' of '" + entry.target +
                 "', which its run may have committed, cannot be named in the sound database to be read (" +
                 exception.what() + ")";
        return false;
    }
}

bool AbandonedRuns::KeepNewVersionOfLostCommit(const std::string& path, const ImportJournal::Entry& entry,
                                               const std::string& run, std::string& reason)
{
    // Every step beneath the library's folder: a folder on the way that is a link or no folder moves nothing.
    const LibraryFolder& library = mLibrary.mFolder;
    struct stat info
    {
    };
    const bool staged = library.Status(entry.temporary, info);
    const int error = errno;
    if((!staged && error == ENOENT) || !CommitsLost(run))
        return true;
    if(!staged)
    {
        reason = "the new sound '" + entry.temporary + "' of '" + entry.target +
                 "', which its run may have committed, cannot be kept: " + library.Refusal(entry.temporary, error);
        return false;
    }
    if(!library.Status(entry.target, info))
    {
        if(errno != ENOENT) // not known to be free: a folder on the way may be a link
        {
            reason =
                "the new sound '" + entry.temporary + "' of '" + entry.target +
                "', which its run may have committed, cannot take its place: " + library.Refusal(entry.target, errno);
            return false;
        }
        // A new sound's file (from bytes, an object's save) whose bytes may be nowhere else: it takes its place, and
        // the rebuild takes it in. A file put at the path meanwhile is never replaced: then it is set aside below.
        // With the rebuild over (the run was listed), it is named for the set-up to read before it stands there.
        const bool rebuilding = CommitsLost();
        if(!rebuilding && !NameFileToRead(entry, reason))
            return false;
        if(library.Rename(entry.temporary, entry.target, false))
        {
            // On the disk before the journal that names it goes.
            const int folder = library.OpenFolder(std::filesystem::path(entry.target).parent_path().string());
            const bool synced = folder >= 0 && ::fsync(folder) == 0;
            if(folder >= 0)
                ::close(folder);
            if(!synced)
            {
                reason = "the folder of the new sound '" + entry.target + "' cannot be synced";
                return false;
            }
            std::cerr << "The import journal '" << path << "' has no mark of its run's commit, and the database that "
                      << "recorded the commits was lost: the new sound '" << entry.target
                      << "' that the run may have committed is kept in the library, and "
                      << (rebuilding ? "the rebuild takes it in" : "a set-up reads it into the sound database")
                      << ".\n";
            return true;
        }
        if(errno != EEXIST)
        {
            reason =
                "the new sound '" + entry.temporary + "' of '" + entry.target +
                "', which its run may have committed, cannot take its place: " + library.Refusal(entry.target, errno);
            return false;
        }
    }
    // Out of the folders the rebuild reads, so that it is not taken as a second sound.
    const std::string aside =
        Poco::Path(mLibrary.mLibraryFolder)
            .popDirectory()
            .setFileName(std::filesystem::path(entry.target).filename().string() + ".unplaced-" + run)
            .toString();
    if(!library.Rename(entry.temporary, aside))
    {
        reason = "the new version '" + entry.temporary + "' of '" + entry.target +
                 "', which its run may have committed, cannot be set aside: " + library.Refusal(aside, errno);
        return false;
    }
    std::cerr << "The import journal '" << path << "' has no mark of its run's commit, and the database that recorded "
              << "the commits was lost: the new version of '" << entry.target
              << "' that the run may have committed did not take its place; it is kept as '" << aside << "'.\n";
    return true;
}

void AbandonedRuns::TakeToThisLibrary(ImportJournal::Contents& contents) const
{
    const std::string now = mLibrary.mLibraryFolder.toString();
    std::string then = contents.libraryFolder;
    const std::string name = Poco::Path(now).directory(Poco::Path(now).depth() - 1) + "/";
    if(then == now || then.size() <= name.size() || then.compare(then.size() - name.size(), name.size(), name) != 0)
        return;
    // The library's root then and now: every file of the library it names lies below it, at the same place.
    const std::string rootThen = then.substr(0, then.size() - name.size());
    const std::string rootNow = mLibrary.mFolder.RootPath();
    const auto take = [&](std::string& path)
    {
        if(path.size() > rootThen.size() && path.compare(0, rootThen.size(), rootThen) == 0)
            path = rootNow + path.substr(rootThen.size());
    };
    for(ImportJournal::Entry& entry : contents.entries)
    {
        take(entry.target);
        take(entry.temporary);
    }
    contents.libraryFolder = now;
}

bool AbandonedRuns::JournalNamesOwnFiles(const std::string& path, const ImportJournal::Contents& contents,
                                         std::set<std::string>& folders, std::string& reason) const
{
    if(contents.libraryFolder != mLibrary.mLibraryFolder.toString())
    {
        reason = "it was written for the library '" + contents.libraryFolder + "'";
        return false;
    }
    if(std::filesystem::path(path).filename().string() != ImportJournal::FileNameOfRun(contents.run))
    {
        reason = "it names another run";
        return false;
    }
    // Every file it names must be a library path and a hidden file of this run beside it.
    for(const ImportJournal::Entry& entry : contents.entries)
    {
        if(entry.temporary.empty())
        {
            // The removal of a deleted row's file.
            if(!mLibrary.IsLibraryFilePath(entry.target) || !entry.source.empty())
            {
                reason = "it names a file outside the library's own files: '" + entry.target + "'";
                return false;
            }
            continue;
        }
        const std::filesystem::path temporary(entry.temporary);
        if(!mLibrary.IsLibraryFilePath(entry.target))
        {
            reason = "it names a file outside the library's own files: '" + entry.target + "'";
            return false;
        }
        if(entry.inPlace)
            continue; // its own staged file, and no hidden file of the run beside it
        if(!ImportJournal::StagedBesideTarget(entry, contents.run))
        {
            reason = "it names a staged file that is not the run's own beside '" + entry.target + "': '" +
                     entry.temporary + "'";
            return false;
        }
        if((!entry.source.empty() && entry.source[0] != '/') || (entry.renamed && entry.source.empty()))
        {
            reason = "it names a moved source by a path that is not absolute: '" + entry.source + "'";
            return false;
        }
        folders.insert(temporary.parent_path().string());
    }
    return true;
}
} // namespace Orvane
