#pragma once
#include "Database/ImportJournal.h"

#include <cstddef>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Orvane
{
/** The source of a move into the sound library, taken from its path or given back to it. A move stages its source by
    renaming it beside its library path once the journal that names the source's path is on the disk (so that no
    power loss leaves the renamed file without it); a run undone before its commit gives the file back. A move that
    could not rename stages a copy, and the source goes after the commit only once it is set aside under a hidden
    name beside it and found to hold the bytes imported, so that nothing written to it through its path is lost.

    Every call works on paths and descriptors of its own and may be called from any thread of the process that holds
    the library's writer lock (a run, or the resolution of an abandoned one). It promises that no file is replaced:
    a file given back takes its path only where nothing stands there, and is otherwise kept beside it under a name
    that says so; and that a source is removed only when its caller's check of its open file says it holds the bytes
    imported. Whatever it cannot do it says on standard error, with the path and the cause. */
class MovedSource
{
public:
    /** The system's rename of from to to that never replaces a file at to: false, with errno, when to exists. */
    static bool RenameWithoutReplacing(const std::string& from, const std::string& to);

    /** Gives the file at from (a source renamed to its staged path, or set aside) back to the source's path. When
        another file has taken that path meanwhile, the file is kept beside it as "<source>.move-undone" (a number
        added while that is taken too), and that is said. True also when nothing is at from; false, said with the
        cause, when it can be put neither back nor beside: it stays at from. */
    static bool GiveBack(const std::string& from, const std::string& source);

    /** GiveBack of the file open on descriptor, which was at from: the source's path (or the name beside it) becomes
        a name of that very file, whatever another process puts at from meanwhile, then from goes while it still
        names it. Where the system gives the open file no new name (another account's file), GiveBack. */
    static bool GiveBackOpenFile(int descriptor, const std::string& from, const std::string& source);
    /** GiveBackOpenFile into the folder open on folder (its source's folder, checked by the caller), by the
        source's file name; AT_FDCWD: by the source's path. */
    static bool GiveBackOpenFileInto(int descriptor, const std::string& from, const std::string& source, int folder);

    /** Gives a source renamed to from back to its path: only the very file its run renamed (of the identity,
        checked on the file opened at from), through GiveBackOpenFile. True when nothing is at from; false, with the
        reason, when it cannot or may not go back: whatever is at from stays there. */
    static bool GiveBackRenamed(const std::string& from, const std::string& source, const std::string& identity,
                                std::string& reason);

    /** The identity of a moved source's file as read, recorded in its journal entry: its device, inode and owner;
        given the source's path, also the device, inode and owner of its folder as found through that path, so that a
        file goes back only into the very folder it left (never through a folder or link put in its place, nor into a
        folder of another account made again at its inode). An identity recorded without the folder's owner is
        compared by device and inode. */
    static std::string IdentityOf(const struct stat& status);
    static std::string IdentityOf(const struct stat& status, const std::string& source);
    /** Whether the open file is a regular file of the identity (never so for an empty one). */
    static bool IsFileOfIdentity(int descriptor, const std::string& identity);
    /** Syncs the folder of each path once, so that the renames into and out of them are on the disk: a run given
        back removes its journal only after its sources' new names (at their paths, and gone from the staged ones)
        would survive a power loss. False, said with the folder and the cause, when one cannot be synced. */
    static bool SyncFoldersOf(const std::vector<std::string>& paths);

    /** The hidden name beside the source under which the end of the run with the given id sets it aside. */
    static std::string AsidePath(const std::string& source, const std::string& run);

    enum class Removal
    {
        Removed,
        Gone,        // nothing is at the source's path (or set aside): nothing to remove
        NotRegular,  // the path names no regular file (a link, a folder): not the file imported; left as it is
        Changed,     // it does not hold the bytes imported: given back (or kept beside)
        CannotRemove // it cannot be set aside or removed: it stays; cause says why
    };
    /** Whether the open file (read from its start) holds the bytes of the file at path / the bytes whose MD5 is
        the hex digest. */
    static bool HoldsBytesOf(int descriptor, const std::string& path);
    static bool HoldsDigest(int descriptor, const std::string& hexDigest);
    /** The hex text of an MD5 digest. */
    static std::string HexOf(const unsigned char* digest, size_t size);

    /** After a committed run that copied the source: sets the source aside (or takes the one a killed end of the same
        run set aside), opens it, and removes it when holdsImported says its open file (a descriptor, read from the
        start) holds the bytes imported; otherwise gives it back. afterSetAside (may be null) runs once the source is
        set aside. */
    /** The moved sources of a committed run whose placements are synced, for the live run and the resolution of an
        abandoned one alike. A renamed source left its path when it was staged. A copied one goes only when its bytes
        are in the library with its row (hasRows of its library path): its staged file took its place, no later file
        of the run replaced it, and the source still holds the bytes imported (RemoveIfAsImported, with
        afterSetAside), and is the very file the run read (the entry's identity, checked before it is set aside and on
        the file opened); one that stays (changed, another file, no identity recorded, or one that cannot be removed)
        is said with the cause and keeps no name of the library's file. */
    static void EndCommittedMoves(const std::vector<ImportJournal::Entry>& entries, const std::string& run,
                                  const std::function<bool(const std::string& target)>& hasRows,
                                  const std::function<void()>& afterSetAside);

    static Removal RemoveIfAsImported(const std::string& source, const std::string& run,
                                      const std::function<bool(int descriptor)>& holdsImported,
                                      const std::function<void()>& afterSetAside, std::string& cause);
};
} // namespace Orvane
