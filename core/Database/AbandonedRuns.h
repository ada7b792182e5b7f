#pragma once
#include "Database/CommittedRun.h"

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Orvane
{
class SoundLibrary;

/** The resolution of the write runs whose process or thread is gone, from the journals they left in the library
    folder: a committed run's files take their places (CommittedRun), another's staged files go and its renamed
    sources go back; a journal that does not verify is moved aside with the staged files of its run; staged files of
    a run with neither journal nor commit go. Runs are applied in their order, those that did not commit first, then
    the committed ones in the order of their commits, so that a run's files replace those of the runs before it and
    never the other way round. A live run's journal (its flock held) is left alone. A moved source is outside the
    library: it is given back or removed only on the word of a journal that this account alone wrote, and only when
    it is the very file its run renamed or read; a journal of another account that names one is left for its owner
    and said at every resolution. A run without a commit mark whose commit cannot be told (the database is being
    rebuilt in place of a lost one) keeps its new files for the rebuild; when it is left for later it is listed in
    the database (LostCommitRuns) until it is resolved, so that it is judged the same way after the rebuild ends.

    Resolve and RemoveOrphanedStagedFiles: with the library's writer lock held (set-up, or a write run as it
    begins). AnyLeft: any thread, without the writer lock. Holds no state of its own beyond the call. */
class AbandonedRuns
{
public:
    using WaitingStagings = CommittedRun::WaitingStagings;

    explicit AbandonedRuns(SoundLibrary& library) : mLibrary(library) {}

    /** Resolves every journal whose run is gone; a journal left for later (its run committed but a file cannot take
        its place, or the database cannot tell) lists its staged files in waiting. False, saying so with the path and
        the cause, when the journals folder cannot be listed or a journal in it cannot be read (or is no journal of a
        run that committed): nothing is resolved then, for the library cannot tell what such a run left waiting, and
        the write or set-up that asked refuses (a later run's file must never be placed over by an earlier one's). */
    bool Resolve(WaitingStagings& waiting);
    /** The same, for a set-up, which places nothing after it. */
    bool Resolve();
    /** Whether the library folder holds a journal that no live run holds (its flock free): one that Resolve would
        act on. */
    bool AnyLeft() const;
    /** Removes the hidden staged files whose run has neither a journal (live or left for later) nor a commit
        record: a run whose journal was lost before its first sync. */
    void RemoveOrphanedStagedFiles();

private:
    /** A journal of the library folder, with the sequence of its run's commit (0: none; -1: cannot tell). */
    using Journal = std::pair<int64_t, std::string>;
    /** The journals left for a later set-up, said once a call with their count. */
    struct Deferred
    {
        size_t count = 0;
        std::string first, reason;
        void Note(const std::string& path, const std::string& why);
        void Say() const;
    };
    /** How the resolution of one journal went. */
    enum class Resolution
    {
        Resolved,
        Rejected,    // does not verify: damaged, of another format, written for another library, naming other files
        Deferred,    // the database cannot answer, or a file cannot take its place: left for a later set-up
        CannotTell,  // its run committed, but it does not parse: nothing may be resolved until it can be read
        LeftForOwner // it names moved sources, and another account wrote it or could have: said at every resolution
    };

    /** The journals of the library folder; false (said) when the folder cannot be listed or one cannot be read. */
    bool ListJournals(std::vector<Journal>& journals) const;
    /** Gives each journal the sequence of its run's commit (the database's record, else the journal's own mark,
        which is then recorded again) and puts them in the order they are resolved in. */
    void OrderByCommit(std::vector<Journal>& journals);
    /** Opens the journal without following a link and resolves it unless its run still lives. False (said) when
        the library cannot tell what its run left waiting. */
    bool ResolveJournalAt(const Journal& journal, Deferred& deferred, WaitingStagings& waiting);
    /** Resolves one journal whose lock is held on descriptor: a committed run (sequence > 0, its commit's) places
        what is staged, one that did not commit (0) removes it. */
    Resolution ResolveJournal(const std::string& path, int descriptor, int64_t sequence, std::string& reason,
                              WaitingStagings& waiting);
    /** A journal written while the library was opened under another path (its folder since moved, or mounted
        elsewhere) names the library's files below the root it had then: they are named below the root it has now,
        so that its committed files take their places and its moved sources go back wherever it is opened. A
        journal of this path is left as it is. */
    void TakeToThisLibrary(ImportJournal::Contents& contents) const;
    /** Whether the journal at path is this library's and its run's, and every file it names a library path and a
        hidden file of its run beside it (their folders added to folders); otherwise why not in reason. */
    bool JournalNamesOwnFiles(const std::string& path, const ImportJournal::Contents& contents,
                              std::set<std::string>& folders, std::string& reason) const;
    /** Whether the journal (open on descriptor) names moved sources, which are outside the library, and is not
        one that this account alone wrote: then nothing it names outside the library may be done on its word, and
        reason says so with its path, the first such source and the journal's owner. */
    bool LeftForItsOwner(const std::string& path, int descriptor, const ImportJournal::Contents& contents,
                         std::string& reason) const;
    /** Gives a renamed source of a run that did not commit back to its path (MovedSource::GiveBackRenamed). */
    static bool GiveBackRenamedSource(const ImportJournal::Entry& entry, std::string& reason);
    /** Moves a journal that is not acted on to the internal root, with the hidden files of its run (into a folder
        beside it), and says so on standard error. */
    void MoveRejectedAside(const std::string& path, const std::string& reason);
    /** Whether the database is being rebuilt in place of one that was lost (damaged, removed, or a rebuild cut
        short): it holds no record of the runs committed before it, so a journal without a mark may be of one. */
    bool CommitsLost();
    /** Whether the commit of the run cannot be told: the database is being rebuilt (CommitsLost()), or a rebuild
        before listed the run as one it could not resolve (LostCommitRuns). */
    bool CommitsLost(const std::string& run);
    /** Whether the runs that LostCommitRuns lists were read (once a call) into mListedRuns: a database that cannot
        list them cannot tell a commit either. */
    bool ListedRunsRead();
    /** After a journal's resolution: a run without a commit mark left for later while its commit cannot be told
        is listed in the database, so that the rebuild's end does not make it look uncommitted; one resolved is
        taken off the list. False (said) when a run left for later cannot be listed. */
    bool NoteLostCommit(const std::string& path, int64_t sequence, Resolution resolution);
    /** Whether the journal at path, which cannot be opened, is another account's that this account cannot write,
        of a run that the database records as not committed (sequence 0) and that holds every commit since the
        library began (neither rebuilt nor being rebuilt): then its run leaves no file waiting, and nothing this
        account writes is placed over by it; it is left for its owner. */
    bool OthersRunLeavesNothingWaiting(const std::string& path, int64_t sequence);
    /** For a run whose commit cannot be told (CommitsLost): keeps the new files it wrote in place, for the rebuild
        to take in, and says so; true when it wrote any, and the rest of its resolution is that of a run that did
        not commit (its sources given back; its staged new sounds kept at their paths and new versions of standing files
        set aside by KeepNewVersionOfLostCommit). */
    bool KeepRunOfLostCommit(const std::string& path, const ImportJournal::Contents& contents);
    /** Names the entry's target in the database for the set-up to read (LibraryRebuild::NameFileToRead), before a
        run whose commit cannot be told puts a file there after the rebuild ended; false, with the reason, when it
        cannot. */
    bool NameFileToRead(const ImportJournal::Entry& entry, std::string& reason);
    /** For a run whose commit cannot be told (CommitsLost): puts the entry's staged file at its path when no file
        stands there (a new sound, whose bytes may be nowhere else: the rebuild takes it in), or sets it aside in the
        internal root when it is a new version of a file that stands in the library (an edit's); says which. False,
        with the reason, when it can do neither (the run is kept for a later set-up). */
    bool KeepNewVersionOfLostCommit(const std::string& path, const ImportJournal::Entry& entry, const std::string& run,
                                    std::string& reason);

    SoundLibrary& mLibrary;
    std::string mUnknownCommits;       // why the database cannot tell which runs committed; empty when it can
    int mCommitsLost = -1;             // CommitsLost's answer once asked (-1: not yet)
    int mListedRead = -1;              // whether mListedRuns was read (1), could not be (0), or not yet (-1)
    std::set<std::string> mListedRuns; // the runs that LostCommitRuns lists
};
} // namespace Orvane
