#pragma once
#include <functional>
#include <string>

namespace Orvane::DatabaseTest
{
/** What a power loss would leave of a library's import journals and of the renames made below the folders, from
    the syncs this process really made: the system's fdatasync, fsync and syncfs (and its renames, links and unlinks)
    are wrapped in this test program, and watched while Record is on; a new name given by linkat to a file whose
    other name is then unlinked counts as a rename. A journal keeps the length it had at its last
    fdatasync or fsync (or syncfs of its file system), and keeps its name only once its folder was synced (fsync of
    the folder, or syncfs) while it was there; a rename is on the disk once both its folders were synced after it.

    Meant for a forked child that ends where the power goes: Record before the run, Cut at the moment chosen (a
    step hook, or OnUnlink), then _exit. One thread at a time may call it; the wrappers may run on any thread. */
class PowerLoss
{
public:
    /** Starts watching the journals (".import-journal-*") below root, forgetting what was watched before. */
    static void Record(const std::string& root);
    /** Called after each unlink that succeeded while recording, with its path (null: none). */
    static void OnUnlink(std::function<void(const std::string& path)> call);

    /** The length a journal would keep: -1 when its name would be lost. */
    static long long SyncedLength(const std::string& journal);

    /** Leaves the journals below root as the power loss would (each cut to its synced length, or removed when its
        name was never synced) and, with undoRenames, undoes the renames not yet synced, latest first (a rename that
        was synced, or that the disk kept all the same, is kept otherwise). Stops recording. False when a file
        could not be cut or a rename undone. */
    static bool Cut(bool undoRenames);
};
} // namespace Orvane::DatabaseTest
