#pragma once
#include "Engine/SoundLibraryBase.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Orvane
{
class SoundDatabase;
class SoundLibrary;

/** The rebuild of the sound library's rows from its files (at set-up, after damage, or asked for): one write run
    that makes the table anew, walks the library's folders and the committed files waiting for their places, and
    commits. A rebuild of a database that has no rows to keep marks the file (its user_version) until its rows
    commit, so that one cut short never leaves a library that looks empty: every set-up rebuilds again. Library
    files that such a rebuild cannot read are named in the database, and each set-up reads them again.

    Used on the thread that holds the library's writer lock (SoundLibrary::LockForWriting); holds no state of its
    own beyond the call. */
class LibraryRebuild
{
public:
    using ImportOption = SoundLibraryBase::ImportOption;
    using ImportResult = SoundLibraryBase::ImportResult;
    using Rows = SoundLibraryBase::Rows;

    explicit LibraryRebuild(SoundLibrary& library) : mLibrary(library) {}

    /** Opens the database file for a rebuild of its rows: marks it as being rebuilt, then opens its table, made
        empty when missing. The rebuild's commit clears the mark. Raises the database layer's exceptions. */
    void OpenMarked();
    /** Sets or clears the mark of a rebuild under way; inside a transaction it commits with it. */
    void SetMark(bool underWay);
    bool HasMark() const;

    /** The rows made anew from the library's files in one run; the listeners hear of them once it has committed,
        of nothing when it rolls back (the old rows stay). False also when a marked rebuild left files unread. */
    bool Run(ImportOption& option, ImportResult& result);

    /** The file beside the database that keeps the row-id mark: no row id above it has been given. A rebuild
        numbers its rows above it (and above what the table, or the damaged file set aside, tells), so that no id
        given before names another sound after it, in any process, also when the database was lost. */
    static constexpr const char* RowIdMarkFileName = "SoundDatabase.rowids";
    /** Ids reserved above the highest given each time the mark is raised, so that few runs write it. */
    static constexpr int64_t RowIdMarkReserve = 4096;
    /** No id the library gives lies above this one: a mark past it was garbled or forged, and is not believed. */
    static constexpr int64_t HighestRowIdGiven = int64_t(1) << 62;
    /** Row ids per second of the clock's floor. */
    static constexpr int64_t RowIdsPerSecond = int64_t(1) << 20;
    /** A rebuild whose table remembers no id numbers its rows above this floor, which grows with the clock, one id
        each 1/RowIdsPerSecond of a second (never below that of the first of December 2026): ids given before it, a
        library's from 1 on or those of an earlier such rebuild (which ends only once the floor has passed its ids),
        all lie below it. */
    static int64_t ClockFloorOfRowIds();
    /** Ends once the clock's floor lies above highest, when the ids up to it run ahead of the floor by less than a
        second (ids further ahead were not numbered from it): a rebuild that follows then numbers above them. */
    static void WaitUntilClockFloorPasses(int64_t highest);
    using Clock = std::chrono::system_clock;
    /** For tests: the clock the floor reads and waits on, in this process (the system's until set; empty
        functions set it back). */
    static void SetClockOfRowIds(std::function<Clock::time_point()> now,
                                 std::function<void(Clock::time_point)> sleepUntil);
    /** For tests: the reserve of the raises from now on, in this process (RowIdMarkReserve until set). */
    static void SetRowIdMarkReserve(int64_t reserve);
    /** Inside a write's run, before its commit: raises the mark above the ids the table has given, when they reach
        it (the file written whole and synced). False, with the cause in problem, when the mark cannot be read or
        written: the run must not commit ids that a later rebuild could give again. */
    bool KeepRowIdMark(std::string& problem);
    /** The rebuild numbers its rows above this id too (the highest id the damaged file set aside still tells). */
    void KeepIdsAbove(int64_t id) { mIdsAbove = std::max(mIdsAbove, id); }
    /** The highest row id that the database file at path tells it has given (its sequence, or its highest row),
        opened read-only on its own; 0 when it tells nothing (damaged, missing). */
    static int64_t HighestIdInFile(const std::string& path);
    /** For a request by row ids (what names it): true, saying so on standard error, when one of the ids was given
        before the last rebuild of the rows and names no sound now; the request is then refused as a whole. Raises
        the database layer's exceptions. */
    bool RefusesIdsGivenBefore(const Rows& rows, const char* what);
    /** The same on the table given (the reading one, under the reading connection's lock). */
    static bool RefusesIdsGivenBefore(SoundDatabase& database, const Rows& rows, const char* what);
    /** The same for a list of ids. */
    bool RefusesIdsGivenBefore(const std::vector<int64_t>& ids, const char* what);

    /** At set-up: reads the library files that a rebuild could not read again, in one run that writes the rows of
        those that read now and names the others again (each said on standard error); listeners hear of the rows
        once the run commits. True when none is left unread. */
    bool ReadUnreadFilesAgain();
    /** Outside a rebuild's run: names one library file whose row the database lacks for set-ups to read, as one
        that a rebuild could not read (committed at once, before the file is put at its path). Raises the database
        layer's exceptions. */
    void NameFileToRead(const std::string& path);

private:
    /** Inside a rebuild's run: names the library files (and folders) that did not read in the database, in place of
        those named before (none: nothing named). Raises the database layer's exceptions. */
    void WriteUnreadFiles(const std::vector<std::string>& paths);

    /** The mark read from its file: 0, with why in doubt, when there is none that can be believed (no file, a
        link, a folder or a FIFO at its path, no number, 0 or less, past HighestRowIdGiven); false, with the cause,
        when it cannot be read. */
    bool ReadRowIdMark(int64_t& mark, std::string& problem, std::string& doubt) const;
    std::string RowIdMarkPath() const;

    SoundLibrary& mLibrary;
    int64_t mIdsAbove = 0;
};
} // namespace Orvane
