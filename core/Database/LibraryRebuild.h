#pragma once
#include "Engine/SoundLibraryBase.h"

#include <string>
#include <vector>

namespace Orvane
{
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

    /** At set-up: reads the library files that a rebuild could not read again, in one run that writes the rows of
        those that read now and names the others again (each said on standard error); listeners hear of the rows
        once the run commits. True when none is left unread. */
    bool ReadUnreadFilesAgain();

private:
    /** Inside a rebuild's run: names the library files (and folders) that did not read in the database, in place of
        those named before (none: nothing named). Raises the database layer's exceptions. */
    void WriteUnreadFiles(const std::vector<std::string>& paths);

    SoundLibrary& mLibrary;
};
} // namespace Orvane
