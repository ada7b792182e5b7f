// The journal of an import run: what it stages, whether its rows committed, and the resolution of a run whose
// process or thread is gone.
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
namespace
{
// Removes the hidden files of the run in the folders.
void journalRemoveRunFiles(const std::set<std::string>& folders, const std::string& run)
{
    for(const std::string& folder : folders)
    {
        std::error_code error;
        std::vector<std::filesystem::path> found;
        for(std::filesystem::directory_iterator entry(folder, error);
            !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
            if(ImportJournal::NameIsOfRun(entry->path().filename().string(), run))
                found.push_back(entry->path());
        for(const auto& path : found)
            ::unlink(path.c_str());
    }
}

// The hidden files below the folders that the name test takes.
std::vector<std::string> journalFindHiddenFiles(const std::vector<std::string>& folders,
                                                const std::function<bool(const std::string&)>& takes)
{
    std::vector<std::string> found;
    for(const std::string& folder : folders)
    {
        std::error_code error;
        for(std::filesystem::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
            entry.increment(error))
        {
            const std::string name = entry->path().filename().string();
            if(name.size() > 1 && name[0] == '.' && !entry->is_directory(error) && takes(name))
                found.push_back(entry->path().string());
        }
    }
    return found;
}

std::string journalFileNameOf(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

// The sequence of the commit of the run whose journal is at path: the database's record of it, else the journal's
// own mark (the record went with a database moved aside; marked is set); 0 when the run did not commit or is
// still running.
int64_t journalCommitSequence(const std::map<std::string, int64_t>& sequences, const std::string& path, bool& marked)
{
    const auto recorded = sequences.find(ImportJournal::RunOfFileName(journalFileNameOf(path)));
    marked = recorded == sequences.end();
    return marked ? ImportJournal::MarkedSequence(path) : recorded->second;
}
} // namespace

bool SoundLibrary::AppendToImportJournal(ImportPlacements& placements, const std::string& target,
                                         const std::string& source, std::string& temporary, bool removal, bool renamed,
                                         const std::string& sourceDigest)
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return false; // a library that was not set up has no place for a journal
    // Runs that ended unresolved were resolved as this run began (WriteRun), before its transaction.
    if(!placements.journal.IsOpen() && !placements.journal.Create(folder))
        return false;
    temporary = removal ? std::string()
                        : ImportJournal::StagedFilePath(target, placements.journal.Run(), placements.stagedCount++);
    return placements.journal.Append({target, temporary, source, renamed, sourceDigest});
}

bool SoundLibrary::SyncStagedFiles(ImportContext& context, bool beforeCommit)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || placements->unsyncedFiles == 0)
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

void SoundLibrary::RecordImportCommit(ImportContext& context)
{
    ImportPlacements* placements = context.mPlacements;
    if(placements == nullptr || !placements->journal.IsOpen())
        return;
    placements->sequence = ImportCommitRecords::Record(*mDatabase, placements->journal.Run());
    placements->committedRecorded = true;
}

void SoundLibrary::PlaceCommittedFiles(ImportPlacements& placements, std::vector<std::string>& waiting)
{
    if(!placements.journal.IsOpen())
        return;
    ReportImportStep(ImportStep::Committed);
    // The journal marks the commit too: one left waiting stays committed should the database be moved aside. The
    // sync after the placements makes the mark durable.
    if(placements.committedRecorded)
        placements.journal.MarkCommitted(placements.sequence);
    std::vector<bool> placed(placements.staged.size(), false);
    bool keepJournal = false;
    for(size_t k = 0; k < placements.staged.size(); ++k)
    {
        const ImportPlacements::Staged& file = placements.staged[k];
        std::string problem;
        const Placement placement =
            PlaceJournalEntry(file.target, file.temporary, placements.sequence, problem, placements.waitingStagings);
        if(placement == Placement::Done || (placement == Placement::Skipped && file.temporary.empty()))
        {
            placed[k] = true;
            continue;
        }
        if(file.temporary.empty())
        {
            const bool folder = placement == Placement::Folder;
            std::cerr << "The library file '" << file.target << "' of a deleted sound could not be removed ("
                      << (folder ? std::strerror(EISDIR) : problem.c_str()) << ")"
                      << (folder ? "; the folder standing there is left as it is.\n"
                                 : "; the next set-up removes it.\n");
            waiting.push_back(file.target);
            keepJournal = keepJournal || !folder;
            continue;
        }
        if(placement == Placement::NotAFile)
            std::cerr << "The staged file '" << file.temporary << "' " << problem
                      << ": it does not take the place of a sound's file; the run waits.\n";
        else
            std::cerr << "The library file '" << file.target << "' could not take its place ("
                      << (placement == Placement::Skipped ? std::strerror(ENOENT) : problem.c_str())
                      << "); the next set-up places it.\n";
        waiting.push_back(file.target);
        keepJournal = true;
    }
    // Sources go only once the files are in place on the disk; otherwise the journal stays for set-up.
    if(!SyncLibraryFileSystems())
    {
        std::cerr << "The library's files could not be synced to the disk; the next set-up finishes the run.\n";
        for(size_t k = 0; k < placements.staged.size(); ++k)
            if(placed[k])
                waiting.push_back(placements.staged[k].target);
        placements.journal.Close();
        return;
    }
    ReportImportStep(ImportStep::RenamesSynced);
    std::vector<ImportJournal::Entry> entries;
    for(const ImportPlacements::Staged& file : placements.staged)
        entries.push_back({file.target, file.temporary, file.source, file.renamed, file.sourceDigest});
    EndCommittedRun(entries, placements.journal.Run(), placements.journal.Path(), !keepJournal);
    placements.journal.Close(); // removed when nothing waits; otherwise it stays for the next set-up
    if(keepJournal)
        return;
    placements.staged.clear();
    placements.lastStagingOfTarget.clear();
    placements.indexedCount = 0;
}

void SoundLibrary::EndCommittedRun(const std::vector<ImportJournal::Entry>& entries, const std::string& run,
                                   const std::string& journalPath, bool nothingWaits)
{
    MovedSource::EndCommittedMoves(
        entries, run,
        [this](const std::string& target)
        {
            try
            {
                return LibraryFileHasRows(UuidUtil::GetUuidFromFilePath(Poco::Path(target)));
            }
            catch(const std::exception&)
            {
                return false;
            }
        },
        [this] { ReportImportStep(ImportStep::SourceSetAside); });
    if(!nothingWaits)
        return;
    std::set<std::string> folders;
    for(const ImportJournal::Entry& entry : entries)
        if(!entry.temporary.empty())
            folders.insert(std::filesystem::path(entry.target).parent_path().string());
    journalRemoveRunFiles(folders, run);
    ::unlink(journalPath.c_str());
    ImportCommitRecords::Forget(*mDatabase, run);
}

namespace
{
// What stands at a path that is not a regular file, as messages say it.
std::string journalKindOfFile(mode_t mode)
{
    if(S_ISDIR(mode))
        return "a folder";
    if(S_ISLNK(mode))
        return "a symbolic link";
    if(S_ISFIFO(mode))
        return "a named pipe";
    if(S_ISSOCK(mode))
        return "a socket";
    if(S_ISCHR(mode) || S_ISBLK(mode))
        return "a device node";
    return "no regular file";
}
} // namespace

SoundLibrary::Placement SoundLibrary::PlaceJournalEntry(const std::string& target, const std::string& temporary,
                                                        int64_t sequence, std::string& problem,
                                                        WaitingStagings& waitingStagings)
{
    const Placement placement = PlaceOrRemove(target, temporary, problem);
    if(placement == Placement::Failed || placement == Placement::NotAFile)
        return placement; // what earlier runs left waiting stays the newest committed file until this one is placed
    // Files that earlier runs left waiting for this target are older than this run's: none may take the place
    // after it, nor bring back the sound it deletes. They go only now: a reader that listed them before this
    // placement still finds one of them, or the file placed, never the file from before them.
    const auto waiting = waitingStagings.find(target);
    if(waiting != waitingStagings.end())
    {
        std::vector<WaitingStaging>& stagings = waiting->second;
        for(auto staging = stagings.begin(); staging != stagings.end();)
        {
            if(staging->sequence >= sequence || staging->temporary == temporary)
            {
                ++staging;
                continue;
            }
            ::unlink(staging->temporary.c_str());
            staging = stagings.erase(staging);
        }
    }
    return placement;
}

SoundLibrary::Placement SoundLibrary::PlaceOrRemove(const std::string& target, const std::string& temporary,
                                                    std::string& problem)
{
    if(!temporary.empty())
    {
        // Only a regular file takes a sound's place: never a pipe, a device, a socket, a link or a folder.
        struct stat staged
        {
        };
        if(::lstat(temporary.c_str(), &staged) != 0)
        {
            if(errno == ENOENT)
                return Placement::Skipped; // placed already, taken back, or superseded
            problem = std::strerror(errno);
            return Placement::Failed;
        }
        if(!S_ISREG(staged.st_mode))
        {
            problem = "is " + journalKindOfFile(staged.st_mode) + ", not a regular file";
            return Placement::NotAFile;
        }
        if(::rename(temporary.c_str(), target.c_str()) == 0)
        {
            ReportImportStep(ImportStep::Renamed);
            return Placement::Done;
        }
        const int error = errno;
        if(error == ENOENT && ::lstat(temporary.c_str(), &staged) != 0)
            return Placement::Skipped; // placed meanwhile
        problem = std::strerror(error);
        return Placement::Failed;
    }
    // A removal, only while no row holds the UUID again, and never of a folder standing at the path.
    try
    {
        if(RowOfUuidExists(target))
            return Placement::Skipped;
    }
    catch(const std::exception& exception)
    {
        problem = std::string("the database cannot tell whether the sound is deleted: ") + exception.what();
        return Placement::Failed;
    }
    struct stat info
    {
    };
    if(::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
        return Placement::Folder;
    if(::unlink(target.c_str()) != 0 && errno != ENOENT)
    {
        problem = std::strerror(errno);
        return Placement::Failed;
    }
    ReportImportStep(ImportStep::Removed);
    return Placement::Done;
}

void SoundLibrary::RemoveStagedFiles(ImportPlacements& placements)
{
    if(!placements.journal.IsOpen())
        return;
    std::set<std::string> folders;
    bool removed = true;
    for(const ImportPlacements::Staged& file : placements.staged)
    {
        if(file.temporary.empty())
            continue; // a removal that did not commit: the file stays
        folders.insert(std::filesystem::path(file.target).parent_path().string());
        if(file.renamed)
            removed = MovedSource::GiveBack(file.temporary, file.source) && removed;
        else
            removed = (::unlink(file.temporary.c_str()) == 0 || errno == ENOENT) && removed;
    }
    if(removed)
    {
        journalRemoveRunFiles(folders, placements.journal.Run());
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

bool SoundLibrary::ResolveAbandonedImportJournals()
{
    WaitingStagings waiting;
    return ResolveAbandonedImportJournals(waiting);
}

namespace
{
// Says that the library cannot tell what the runs of a journal (or of a journals folder) left waiting.
void journalSayCannotTell(const std::string& what)
{
    std::cerr << "The sound library cannot tell which files its abandoned writes left waiting: " << what
              << "; nothing is written until it can be read.\n";
}
} // namespace

bool SoundLibrary::ResolveAbandonedImportJournals(WaitingStagings& waiting)
{
    waiting.clear();
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return true;
    std::vector<std::pair<int64_t, std::string>> journals; // sequence of the run's commit, path
    std::error_code error;
    for(std::filesystem::directory_iterator entry(folder, error);
        !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
        if(!ImportJournal::RunOfFileName(entry->path().filename().string()).empty())
            journals.emplace_back(0, entry->path().string());
    if(error)
    {
        journalSayCannotTell(WaitingRuns::FolderUnlisted(folder, error.message()));
        return false;
    }
    // A journal that cannot be read may name files that a run committed; none is resolved before all can be.
    for(const auto& [sequence, path] : journals)
    {
        const int descriptor = LibraryFile::OpenWithoutFollowing(path);
        if(descriptor >= 0)
            ::close(descriptor);
        else if(errno != ELOOP && errno != ENOENT) // a link is moved aside below; a journal gone has ended
        {
            journalSayCannotTell(WaitingRuns::JournalUnreadable(path, std::strerror(errno)));
            return false;
        }
    }
    // Runs that did not commit first (their staged files only go), then the committed ones in the order of their
    // commits, so that a run's files replace those of the runs before it and never the other way round.
    std::map<std::string, int64_t> sequences;
    std::string unknown;
    const bool known = journals.empty() || ImportCommitRecords::Sequences(mDatabase.get(), sequences, unknown);
    for(auto& [sequence, path] : journals)
    {
        bool marked = false;
        sequence = known ? journalCommitSequence(sequences, path, marked) : -1;
        if(marked && sequence > 0)
            ImportCommitRecords::Carry(*mDatabase, ImportJournal::RunOfFileName(journalFileNameOf(path)), sequence);
    }
    std::sort(journals.begin(), journals.end());

    // The journals left for later are said once for the call, with their count: every write run comes here.
    size_t deferred = 0;
    std::string firstDeferred, firstReason;
    for(const auto& [sequence, path] : journals)
    {
        // Opened without blocking and without following a link, and checked as opened: a pipe, a folder or a
        // link put in a journal's place can neither hold the library nor lead it elsewhere.
        // A run that may have committed (the database records it, or cannot tell) whose journal is no journal that
        // can be read left files waiting that no one can name: nothing is resolved, nor moved aside.
        const auto cannotTell = [&](const std::string& cause)
        {
            journalSayCannotTell(WaitingRuns::JournalUnreadable(path, cause));
            return false;
        };
        const int descriptor = LibraryFile::OpenWithoutFollowing(path);
        if(descriptor < 0)
        {
            if(errno == ELOOP && sequence != 0)
                return cannotTell("it is a symbolic link");
            if(errno == ELOOP)
                MoveRejectedImportJournalAside(path, "it is a symbolic link");
            else if(errno != ENOENT)
                return cannotTell(std::strerror(errno));
            continue;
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
            MoveRejectedImportJournalAside(path, rejection);
            continue;
        }
        // A journal whose lock is held belongs to a run that is still going, in this process or another.
        if(!ImportJournal::Lock(descriptor, false) || !ImportJournal::StillNames(path, descriptor))
        {
            ::close(descriptor);
            continue;
        }
        std::string reason;
        if(sequence < 0)
            reason = unknown;
        switch(sequence < 0 ? JournalResolution::Deferred
                            : ResolveImportJournal(path, descriptor, sequence, reason, waiting))
        {
        case JournalResolution::Resolved:
            break;
        case JournalResolution::Deferred:
            if(deferred++ == 0)
            {
                firstDeferred = path;
                firstReason = reason;
            }
            break;
        case JournalResolution::Rejected:
            MoveRejectedImportJournalAside(path, reason);
            break;
        case JournalResolution::CannotTell:
            ::close(descriptor);
            return cannotTell(reason);
        }
        ::close(descriptor);
    }
    if(deferred == 1)
        std::cerr << "The import journal '" << firstDeferred << "' is left for a later set-up: " << firstReason
                  << ".\n";
    else if(deferred > 1)
        std::cerr << "The " << deferred << " import journals of the library are left for a later set-up; the first, '"
                  << firstDeferred << "': " << firstReason << ".\n";
    return true;
}

bool SoundLibrary::HasAbandonedImportJournals() const
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return false;
    std::error_code error;
    for(std::filesystem::directory_iterator entry(folder, error);
        !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    {
        if(ImportJournal::RunOfFileName(entry->path().filename().string()).empty())
            continue;
        const int descriptor = LibraryFile::OpenWithoutFollowing(entry->path().string());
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

void SoundLibrary::MoveRejectedImportJournalAside(const std::string& path, const std::string& reason)
{
    // Kept for inspection where no resolution looks again, with the hidden files of its run: nothing else it names
    // is touched.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string aside =
        Poco::Path(mLibraryFolder).popDirectory().setFileName(name.substr(1) + ".rejected-" + stamp).toString();
    if(::rename(path.c_str(), aside.c_str()) != 0)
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
    const std::vector<std::string> staged =
        journalFindHiddenFiles({mSoundFolder.toString(), mCollectionFolder.toString()},
                               [&](const std::string& file) { return ImportJournal::NameIsOfRun(file, run); });
    if(staged.empty())
        return;
    const std::string stagedAside = aside + ".staged";
    std::error_code error;
    std::filesystem::create_directories(stagedAside, error);
    for(const std::string& file : staged)
    {
        const std::string target = stagedAside + "/" + std::filesystem::path(file).filename().string();
        if(::rename(file.c_str(), target.c_str()) != 0)
            std::cerr << "The staged file '" << file << "' of that journal cannot be moved aside.\n";
    }
    std::cerr << "Its " << staged.size() << " staged files were moved to '" << stagedAside << "'.\n";
}

void SoundLibrary::RemoveOrphanedStagedFiles()
{
    const std::string folder = mLibraryFolder.toString();
    if(folder.empty())
        return;
    std::map<std::string, std::vector<std::string>> orphans;
    for(const std::string& file :
        journalFindHiddenFiles({mSoundFolder.toString(), mCollectionFolder.toString()},
                               [](const std::string& name) { return !ImportJournal::RunOfStagedName(name).empty(); }))
        orphans[ImportJournal::RunOfStagedName(std::filesystem::path(file).filename().string())].push_back(file);
    // The runs that still have a journal (live, or left for a later set-up), listed after the files: a run makes
    // its journal before it stages a file, so a live run whose file was found is found here too.
    std::error_code error;
    for(std::filesystem::directory_iterator entry(folder, error);
        !error && entry != std::filesystem::directory_iterator(); entry.increment(error))
    {
        const std::string run = ImportJournal::RunOfFileName(entry->path().filename().string());
        if(!run.empty())
            orphans.erase(run);
    }
    std::map<std::string, int64_t> sequences;
    std::string reason;
    const bool known = orphans.empty() || ImportCommitRecords::Sequences(mDatabase.get(), sequences, reason);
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
        // The run is gone without its commit (its journal lost before its first sync): nothing of it counts.
        for(const std::string& file : files)
            ::unlink(file.c_str());
    }
}

SoundLibrary::JournalResolution SoundLibrary::ResolveImportJournal(const std::string& path, int descriptor,
                                                                   int64_t sequence, std::string& reason,
                                                                   WaitingStagings& waiting)
{
    struct stat info
    {
    };
    if(::fstat(descriptor, &info) != 0)
    {
        reason = "it cannot be read";
        return JournalResolution::Deferred;
    }
    ImportJournal::Contents contents;
    // The database records the commit of a run whose journal does not parse: what it left waiting is unknown.
    if(!ImportJournal::Parse(descriptor, (unsigned long long) info.st_size, contents, reason))
        return sequence > 0 ? JournalResolution::CannotTell : JournalResolution::Rejected;
    if(!contents.hasHeader && sequence > 0)
    {
        reason = "it is empty, though its run committed";
        return JournalResolution::CannotTell;
    }
    if(!contents.hasHeader)
    {
        ::unlink(path.c_str()); // killed before its first record: it named nothing
        return JournalResolution::Resolved;
    }
    if(contents.libraryFolder != mLibraryFolder.toString())
    {
        reason = "it was written for the library '" + contents.libraryFolder + "'";
        return JournalResolution::Rejected;
    }
    if(std::filesystem::path(path).filename().string() != ImportJournal::FileNameOfRun(contents.run))
    {
        reason = "it names another run";
        return JournalResolution::Rejected;
    }
    // Every file it names must be a library path and a hidden file of this run beside it.
    std::set<std::string> folders;
    for(const ImportJournal::Entry& entry : contents.entries)
    {
        if(entry.temporary.empty())
        {
            // The removal of a deleted row's file.
            if(!IsLibraryFilePath(entry.target) || !entry.source.empty())
            {
                reason = "it names a file outside the library's own files: '" + entry.target + "'";
                return JournalResolution::Rejected;
            }
            continue;
        }
        const std::filesystem::path temporary(entry.temporary);
        if(!IsLibraryFilePath(entry.target))
        {
            reason = "it names a file outside the library's own files: '" + entry.target + "'";
            return JournalResolution::Rejected;
        }
        if(!ImportJournal::StagedBesideTarget(entry, contents.run))
        {
            reason = "it names a staged file that is not the run's own beside '" + entry.target + "': '" +
                     entry.temporary + "'";
            return JournalResolution::Rejected;
        }
        if((!entry.source.empty() && entry.source[0] != '/') || (entry.renamed && entry.source.empty()))
        {
            reason = "it names a moved source by a path that is not absolute: '" + entry.source + "'";
            return JournalResolution::Rejected;
        }
        folders.insert(temporary.parent_path().string());
    }

    if(sequence < 0)
    {
        reason = "the database cannot tell whether it committed";
        return JournalResolution::Deferred;
    }
    const bool committed = sequence > 0;
    // What a committed run leaves waiting is superseded by the files of the runs committed after it.
    const auto deferred = [&]
    {
        for(const ImportJournal::Entry& entry : contents.entries)
            if(!entry.temporary.empty())
                waiting[entry.target].push_back({sequence, entry.temporary});
        return JournalResolution::Deferred;
    };
    if(committed)
    {
        // The rows are in: the files staged take their places, and deleted rows' files go, in the order named;
        // one that cannot does not stop the others.
        for(const ImportJournal::Entry& entry : contents.entries)
        {
            std::string problem;
            const Placement placement = PlaceJournalEntry(entry.target, entry.temporary, sequence, problem, waiting);
            if(placement == Placement::NotAFile && reason.empty())
                reason = "the staged file '" + entry.temporary + "' " + problem + ": it does not take a sound's place";
            else if(placement == Placement::Failed && reason.empty())
                reason = "'" + entry.target + "' cannot " +
                         (entry.temporary.empty() ? "be removed: " : "take its place: ") + problem;
        }
        if(!reason.empty())
        {
            SyncLibraryFileSystems(); // what did take its place is on the disk; the rest waits
            return deferred();
        }
        if(!SyncLibraryFileSystems())
        {
            reason = "the library's files cannot be synced";
            return deferred();
        }
        EndCommittedRun(contents.entries, contents.run, path, true);
        return JournalResolution::Resolved;
    }
    // Renamed sources go back first: one that cannot keeps the run, and every file of it, for a later set-up.
    for(const ImportJournal::Entry& entry : contents.entries)
        if(entry.renamed && !MovedSource::GiveBack(entry.temporary, entry.source))
        {
            reason = "the moved source '" + entry.source + "' cannot go back to its path";
            return JournalResolution::Deferred;
        }
    for(const ImportJournal::Entry& entry : contents.entries)
        if(!entry.temporary.empty() && !entry.renamed)
            ::unlink(entry.temporary.c_str());
    journalRemoveRunFiles(folders, contents.run);
    ::unlink(path.c_str());
    return JournalResolution::Resolved;
}

void SoundLibrary::ListWaitingRuns(SoundDatabase* database, WaitingRuns& runs) const
{
    runs.List(mLibraryFolder.toString(), mCommittedJournals,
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
        if(::lstat(staged.c_str(), &info) == 0 && S_ISREG(info.st_mode))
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
        const int descriptor = ::open(folder->toString().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
