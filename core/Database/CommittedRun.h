#pragma once
#include "Database/ImportJournal.h"
#include "Database/SoundLibrary.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Orvane
{
class LibraryFolder;
/** The bookkeeping of a write run's commit, for the live run (WriteRun) and for the resolution of one whose process
    is gone (AbandonedRuns) alike: the run's record in the database, which commits with its rows; then each staged
    file takes its library path (or a deleted row's file goes), replacing what earlier committed runs left waiting
    for the same path only once it is in place; then the run ends: its moved sources, hidden files, journal and
    record go, unless something still waits for the next set-up.

    Used on the thread that holds the library's writer lock; holds no state of its own beyond the call. */
class CommittedRun
{
public:
    /** A staged file that a committed run left waiting (its journal deferred), with the sequence of its commit. */
    struct WaitingStaging
    {
        int64_t sequence;
        std::string temporary;
    };
    /** Those of every library path: found by AbandonedRuns as a run begins, and held by that run. */
    using WaitingStagings = std::unordered_map<std::string, std::vector<WaitingStaging>>;

    /** How one entry of a committed run's journal went. */
    enum class Placement
    {
        Done,     // the staged file took its place, or the removed file is gone
        Skipped,  // the staged file is gone (placed, taken back, or superseded by a later run), or a row holds the
                  // removed file's sound again
        Folder,   // a folder stands at the removed file's path: no file of the library's, left as it is
        NotAFile, // the staged file is no regular file (problem says what it is): left where it is
        Failed    // problem says why
    };

    explicit CommittedRun(SoundLibrary& library) : mLibrary(library) {}

    /** Records the run in the database inside the open transaction, so that the commit of its rows and the
        decision to place its files are one. Raises the database layer's exceptions. */
    void Record(SoundLibrary::ImportPlacements& placements);
    /** After the commit: every staged file that can takes its place and every removal named goes (each through
        PlaceEntry), each one that cannot is added to waiting (and said on standard error) and the others go on; a
        file written in place has no place to take. The result is synced (when a file took its place), then the
        moved sources of placed files go, and, when nothing waits, the journal and the run's record. A journal with
        something waiting stays for the next set-up. */
    void PlaceFiles(SoundLibrary::ImportPlacements& placements, std::vector<std::string>& waiting);
    /** The end of a committed run, its placements synced: the moved sources it copied
        (MovedSource::EndCommittedMoves); then, when nothing waits, the run's hidden files, its journal (at
        journalPath) and its commit record. */
    void End(const std::vector<ImportJournal::Entry>& entries, const std::string& run, const std::string& journalPath,
             bool nothingWaits);
    /** The one placement of a committed run's journal entry: the staged file (temporary) takes the target's place,
        or, with no staged file, the target is removed. Then, the placement made (or not needed), the files that
        earlier committed runs (lower sequence) left waiting for the same target are removed: a run's file is never
        overwritten by an earlier run's, nor is a sound deleted after it brought back; a placement that fails leaves
        them, so that a reader finds the newest committed file still. Call it after the abandoned runs are
        resolved. */
    Placement PlaceEntry(const std::string& target, const std::string& temporary, int64_t sequence,
                         std::string& problem, WaitingStagings& waiting);

    /** Removes the hidden files of the run in the folders, found beneath the library's folder: those of a run
        whose journal is whole, for a move renames a source only once the journal that names it is on the disk. */
    static void RemoveRunFiles(const LibraryFolder& library, const std::set<std::string>& folders,
                               const std::string& run);
    /** The staged copies that the entries name (not renamed sources, which go back, nor files written in place). */
    static std::set<std::string> NamedStagedFiles(const std::vector<ImportJournal::Entry>& entries);
    /** A staged file of the run that no readable journal accounts for: removed only when it holds the bytes of the
        library file it was staged for (a copy of bytes the library keeps); otherwise set aside in the folder
        "import-<run>.unaccounted.staged" of the library's root, and said with where it is (why: what the message
        says of it after its path). */
    static void RemoveOrSetAside(const LibraryFolder& library, const std::string& path, const std::string& run,
                                 const std::string& why);

private:
    /** The placement (or removal) of PlaceEntry alone. */
    Placement PlaceOrRemove(const std::string& target, const std::string& temporary, std::string& problem);

    SoundLibrary& mLibrary;
};
} // namespace Orvane
