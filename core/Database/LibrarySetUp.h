#pragma once
#include "Engine/SoundLibraryBase.h"

#include <string>

namespace Orvane
{
class SoundLibrary;

/** The set-up of the sound library: its folders under the file system's root, then its database file, opened or
    judged. An intact table of the present shape opens without waiting for other processes' writes; making or
    upgrading the table, judging damage, moving a file aside (DamageRecovery) and rebuilding (LibraryRebuild) happen
    under the writer lock, on the file judged, so that processes setting up at once make, move and rebuild once and
    each opens the result. Then the runs that other processes abandoned are resolved (AbandonedRuns) and library
    files that a rebuild could not read are read again. What it cannot do it says, with the path and the cause.

    Used by SoundLibrary::SetUp, on the thread that sets the library up, before other threads use it; one object
    for one set-up. */
class LibrarySetUp
{
public:
    using ImportOption = SoundLibraryBase::ImportOption;
    using ImportResult = SoundLibraryBase::ImportResult;

    explicit LibrarySetUp(SoundLibrary& library) : mLibrary(library) {}

    /** The folders, the database, the abandoned runs, as SoundLibrary::SetUp says; false, said on standard error,
        with every file left where it is, when the library cannot be set up. */
    bool Run(bool checkWholeDatabase);

private:
    /** Opens the database file. Without the writer lock only an intact table of the present shape is opened;
        anything else is judged again under the writer lock, on the file then at the path: a missing table is made,
        an older one upgraded; definite damage (SQLite finds it damaged or no database, or the table has another
        shape) moves the file aside and rebuilds the rows from the library's files; so does a database without the
        table (missing, empty) in a library that holds files, or one whose rebuild was cut short. A set-up that
        waited for another's rebuild opens its result. Any other error leaves every file where it is: false. */
    bool OpenOrRecover(bool checkWholeDatabase);
    /** The second half of OpenOrRecover, under the outermost writer lock. */
    bool OpenWhileWriting(bool checkWholeDatabase);
    enum class Opening
    {
        opened,
        toChange,   // without the writer lock: the table is missing or older, to be made or upgraded
        unfinished, // its rows are to come from the files: no table in a library that holds files, or marked
        damaged,    // for certain
        busy,       // another connection holds it
        failed      // no access, an I/O error, or an error that the check of the whole file does not explain
    };
    /** Opens the table after checking its shape (and with checkWholeDatabase the whole file); when that fails with
        an error that is neither damage nor one of access, the check of the whole file decides. Without writing (the
        writer lock not held) it writes nothing: a table to be made or upgraded is toChange. Anything but opened
        leaves at most the file's session open. */
    Opening Open(bool checkWholeDatabase, bool writing, std::string& problem, bool& tableExisted);
    /** Under the writer lock, fills the table anew from the library's files; false when the table cannot be made. */
    bool RebuildAtSetUp();
    /** Resolves the runs other processes abandoned, unless another process writes now (then they are left for a
        later set-up, said when there are some), and reads the files a rebuild could not read again. False when a
        journal cannot be read: the library cannot tell what its run left waiting. */
    bool ResolveAbandonedRuns();

    SoundLibrary& mLibrary;
    bool mRowsRebuilt = false; // this set-up rebuilt the rows: every file was read just now
};
} // namespace Orvane
