// What follows a write run's commit: its record, the placements of its files and its end.
#include "Database/CommittedRun.h"
#include "Database/SoundLibraryRun.h"

#include "Database/ImportCommitRecords.h"
#include "Database/LibraryFolder.h"
#include "Database/MovedSource.h"
#include "Database/SoundDatabase.h"
#include "File/FileUtil.h"
#include "Util/UuidUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

namespace Orvane
{
namespace
{
// Whether the two open files hold the same bytes.
bool committedSameBytes(int first, int second)
{
    struct stat a
    {
    }, b{};
    if(::fstat(first, &a) != 0 || ::fstat(second, &b) != 0 || a.st_size != b.st_size)
        return false;
    std::vector<char> left(1 << 17), right(1 << 17);
    for(off_t offset = 0; offset < a.st_size;)
    {
        const size_t chunk = (size_t) std::min<off_t>(a.st_size - offset, (off_t) left.size());
        if(!FileUtil::ReadAllAt(first, left.data(), chunk, (unsigned long long) offset) ||
           !FileUtil::ReadAllAt(second, right.data(), chunk, (unsigned long long) offset) ||
           std::memcmp(left.data(), right.data(), chunk) != 0)
            return false;
        offset += (off_t) chunk;
    }
    return true;
}

// Whether the staged file at path holds the bytes of the library file it was staged for (the target beside it):
// then it is a copy of bytes that the library keeps.
bool committedCopyOfTarget(const LibraryFolder& library, const std::string& path)
{
    const std::filesystem::path staged(path);
    const std::string name = staged.filename().string();
    const size_t marker = name.find(".import-");
    if(name.size() < 2 || name[0] != '.' || marker == std::string::npos || marker < 2)
        return false;
    const std::string target = (staged.parent_path() / name.substr(1, marker - 1)).string();
    const int stagedFile = library.OpenFile(path, O_RDONLY | O_NONBLOCK);
    const int targetFile = stagedFile >= 0 ? library.OpenFile(target, O_RDONLY | O_NONBLOCK) : -1;
    struct stat status
    {
    };
    const bool same = targetFile >= 0 && ::fstat(stagedFile, &status) == 0 && S_ISREG(status.st_mode) &&
                      committedSameBytes(stagedFile, targetFile);
    if(targetFile >= 0)
        ::close(targetFile);
    if(stagedFile >= 0)
        ::close(stagedFile);
    return same;
}
} // namespace

void CommittedRun::RemoveOrSetAside(const LibraryFolder& library, const std::string& path, const std::string& run,
                                    const std::string& why)
{
    if(committedCopyOfTarget(library, path))
    {
        library.Unlink(path);
        return;
    }
    // A move renames the user's own file to a staged name: one whose record is lost may be the only copy.
    const std::string folder = library.RootPath() + "import-" + run + ".unaccounted.staged";
    const std::string aside = folder + "/" + std::filesystem::path(path).filename().string();
    std::string problem;
    if(!library.MakeFolders(folder, problem) || !library.Rename(path, aside, false))
    {
        std::cerr << "The staged file '" << path << "' " << why << "; it may be a moved source, and it stays ("
                  << (problem.empty() ? std::strerror(errno) : problem.c_str()) << ").\n";
        return;
    }
    std::cerr << "The staged file '" << path << "' " << why << "; it may be a moved source, so it is kept as '" << aside
              << "'.\n";
}

void CommittedRun::RemoveRunFiles(const LibraryFolder& library, const std::set<std::string>& folders,
                                  const std::string& run)
{
    for(const std::string& folder : folders)
    {
        std::vector<std::string> names;
        if(!library.List(folder, names))
            continue;
        for(const std::string& name : names)
            if(ImportJournal::NameIsOfRun(name, run))
                library.Unlink((std::filesystem::path(folder) / name).string());
    }
}

std::set<std::string> CommittedRun::NamedStagedFiles(const std::vector<ImportJournal::Entry>& entries)
{
    std::set<std::string> named;
    for(const ImportJournal::Entry& entry : entries)
        if(!entry.temporary.empty() && !entry.inPlace && !entry.renamed)
            named.insert(entry.temporary);
    return named;
}

void CommittedRun::Record(SoundLibrary::ImportPlacements& placements)
{
    if(!placements.journal.IsOpen())
        return;
    placements.sequence = ImportCommitRecords::Record(*mLibrary.mDatabase, placements.journal.Run());
    placements.committedRecorded = true;
}

void CommittedRun::PlaceFiles(SoundLibrary::ImportPlacements& placements, std::vector<std::string>& waiting)
{
    if(!placements.journal.IsOpen())
        return;
    mLibrary.ReportImportStep(SoundLibrary::ImportStep::Committed);
    // The journal marks the commit too: one left waiting stays committed should the database be moved aside. The
    // sync after the placements makes the mark durable.
    if(placements.committedRecorded)
        placements.journal.MarkCommitted(placements.sequence);
    std::vector<bool> placed(placements.staged.size(), false);
    bool keepJournal = false;
    bool anyPlaced = false; // a file renamed or removed, which the sync below puts on the disk
    for(size_t k = 0; k < placements.staged.size(); ++k)
    {
        const SoundLibrary::ImportPlacements::Staged& file = placements.staged[k];
        if(file.inPlace)
        {
            placed[k] = true; // at its path, on the disk before the commit
            continue;
        }
        anyPlaced = true;
        std::string problem;
        const Placement placement =
            PlaceEntry(file.target, file.temporary, placements.sequence, problem, placements.waitingStagings);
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
    // Sources go only once the files are in place on the disk; otherwise the journal stays for set-up. Files written
    // in place were synced before the commit; should the journal outlive its removal, their rows keep them.
    if(anyPlaced && !mLibrary.SyncLibraryFileSystems())
    {
        std::cerr << "The library's files could not be synced to the disk; the next set-up finishes the run.\n";
        for(size_t k = 0; k < placements.staged.size(); ++k)
            if(placed[k])
                waiting.push_back(placements.staged[k].target);
        placements.journal.Close();
        return;
    }
    if(anyPlaced)
        mLibrary.ReportImportStep(SoundLibrary::ImportStep::RenamesSynced);
    // With nothing placed no sync above took the mark to the disk: it tells of the commit should the database be
    // lost before the journal goes.
    if(!anyPlaced && placements.committedRecorded && !placements.journal.Sync())
    {
        std::cerr << "The import journal '" << placements.journal.Path() << "' could not be synced to the disk ("
                  << std::strerror(errno) << "); the next set-up ends the run.\n";
        placements.journal.Close();
        return;
    }
    std::vector<ImportJournal::Entry> entries;
    for(const SoundLibrary::ImportPlacements::Staged& file : placements.staged)
    {
        entries.push_back(
            {file.target, file.temporary, file.source, file.renamed, file.sourceDigest, file.sourceIdentity});
        entries.back().inPlace = file.inPlace;
    }
    End(entries, placements.journal.Run(), placements.journal.Path(), !keepJournal);
    placements.journal.Close(); // removed when nothing waits; otherwise it stays for the next set-up
    if(keepJournal)
        return;
    placements.staged.clear();
    placements.lastStagingOfTarget.clear();
    placements.indexedCount = 0;
}

void CommittedRun::End(const std::vector<ImportJournal::Entry>& entries, const std::string& run,
                       const std::string& journalPath, bool nothingWaits)
{
    MovedSource::EndCommittedMoves(
        entries, run,
        [this](const std::string& target)
        {
            try
            {
                return mLibrary.LibraryFileHasRows(UuidUtil::GetUuidFromFilePath(Poco::Path(target)));
            }
            catch(const std::exception&)
            {
                return false;
            }
        },
        [this] { mLibrary.ReportImportStep(SoundLibrary::ImportStep::SourceSetAside); });
    if(!nothingWaits)
        return;
    std::set<std::string> folders; // that may hold hidden files of the run
    for(const ImportJournal::Entry& entry : entries)
        if(!entry.temporary.empty() && !entry.inPlace)
            folders.insert(std::filesystem::path(entry.target).parent_path().string());
    RemoveRunFiles(mLibrary.mFolder, folders, run);
    mLibrary.mFolder.Unlink(journalPath);
    ImportCommitRecords::Forget(*mLibrary.mDatabase, run);
}

namespace
{
// What stands at a path that is not a regular file, as messages say it.
std::string committedKindOfFile(mode_t mode)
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

CommittedRun::Placement CommittedRun::PlaceEntry(const std::string& target, const std::string& temporary,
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
            mLibrary.mFolder.Unlink(staging->temporary);
            staging = stagings.erase(staging);
        }
    }
    return placement;
}

CommittedRun::Placement CommittedRun::PlaceOrRemove(const std::string& target, const std::string& temporary,
                                                    std::string& problem)
{
    if(!temporary.empty())
    {
        // Only a regular file takes a sound's place: never a pipe, a device, a socket, a link or a folder.
        // Both are found beneath the library's folder, no link followed: a folder on the way that is a link or no
        // folder is refused, and nothing is renamed through it.
        LibraryFolder::Place from, to;
        if(!mLibrary.mFolder.Find(temporary, from, problem))
            return errno == ENOENT ? Placement::Skipped : Placement::Failed;
        struct stat staged
        {
        };
        if(::fstatat(from.Folder(), from.Name(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
        {
            if(errno == ENOENT)
                return Placement::Skipped; // placed already, taken back, or superseded
            problem = std::strerror(errno);
            return Placement::Failed;
        }
        if(!S_ISREG(staged.st_mode))
        {
            problem = "is " + committedKindOfFile(staged.st_mode) + ", not a regular file";
            return Placement::NotAFile;
        }
        // A staged file lies beside its target: the folder found for it serves the rename.
        const size_t fromSlash = temporary.rfind('/'), toSlash = target.rfind('/');
        const bool besideTarget = fromSlash != std::string::npos && fromSlash == toSlash &&
                                  temporary.compare(0, fromSlash, target, 0, toSlash) == 0 &&
                                  target.size() > toSlash + 1 && target.compare(toSlash + 1, 3, "..") != 0 &&
                                  target.compare(toSlash + 1, std::string::npos, ".") != 0;
        if(!besideTarget && !mLibrary.mFolder.Find(target, to, problem))
            return Placement::Failed;
        const int toFolder = besideTarget ? from.Folder() : to.Folder();
        const char* toName = besideTarget ? target.c_str() + toSlash + 1 : to.Name();
        if(::renameat(from.Folder(), from.Name(), toFolder, toName) == 0)
        {
            mLibrary.ReportImportStep(SoundLibrary::ImportStep::Renamed);
            return Placement::Done;
        }
        const int error = errno;
        if(error == ENOENT && ::fstatat(from.Folder(), from.Name(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
            return Placement::Skipped; // placed meanwhile
        problem = std::strerror(error);
        return Placement::Failed;
    }
    // A removal, only while no row holds the UUID again, and never of a folder standing at the path.
    try
    {
        if(mLibrary.RowOfUuidExists(target))
            return Placement::Skipped;
    }
    catch(const std::exception& exception)
    {
        problem = std::string("the database cannot tell whether the sound is deleted: ") + exception.what();
        return Placement::Failed;
    }
    LibraryFolder::Place place;
    if(!mLibrary.mFolder.Find(target, place, problem))
    {
        if(errno != ENOENT)
            return Placement::Failed; // a link or a file in a folder's place: nothing is removed through it
        problem.clear();              // its folder is gone, and the file with it
        mLibrary.ReportImportStep(SoundLibrary::ImportStep::Removed);
        return Placement::Done;
    }
    struct stat info
    {
    };
    if(::fstatat(place.Folder(), place.Name(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
        return Placement::Folder;
    if(::unlinkat(place.Folder(), place.Name(), 0) != 0 && errno != ENOENT)
    {
        problem = std::strerror(errno);
        return Placement::Failed;
    }
    mLibrary.ReportImportStep(SoundLibrary::ImportStep::Removed);
    return Placement::Done;
}
} // namespace Orvane
