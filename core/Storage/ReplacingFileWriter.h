#pragma once

#include "Storage/CodedStreamOutput.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Orvane
{
/** What a write does with a target that is a symbolic link: write the file it points to (a user's link to their
    own file keeps working), or replace the link itself with the new file (a folder that must hold only its own
    files, never reach through a link to another). */
enum class LinkedTarget
{
    WriteThrough,
    ReplaceLink
};

/** Writes a file through a temporary file in the same folder that takes the target's place only once every byte
    of it has been written, flushed and synced: a failed or abandoned write leaves the old file as it was and
    removes the temporary file. A target that is a symbolic link keeps the link and the file it points to is
    replaced, unless the writer is made to replace the link itself. Used by one thread at a time, for one file. */
class ReplacingFileWriter
{
public:
    explicit ReplacingFileWriter(const std::string& path, LinkedTarget linked = LinkedTarget::WriteThrough);
    ~ReplacingFileWriter(); // removes the temporary file unless Commit() succeeded

    ReplacingFileWriter(const ReplacingFileWriter&) = delete;
    ReplacingFileWriter& operator=(const ReplacingFileWriter&) = delete;

    /** Creates the temporary file beside the target, with the permissions of the file it will replace, or 0666 less
        the umask for a new one. With createDirectories the missing parent folders are made; without it a missing
        parent folder fails. First removes the target's stale temporary files that writers killed during a save
        left behind: named as this writer names them, owned by this user, unchanged for more than an hour. */
    bool Open(bool createDirectories);

    /** The output into the temporary file; write to it only after a successful Open(). */
    CodedStreamOutput& GetOutput() { return output; }

    /** Closes the output and renames the temporary file over the target. False, with the target untouched, when
        Open() failed or any write, the flush, the sync or the rename failed. Call it once. */
    bool Commit();

    /** Closes the output, checking every write and the flush, and keeps the temporary file, not yet synced, for
        CommitAll(). False, with the temporary file removed, when Open() failed or a write or the flush failed. */
    bool Finish();

    /** Puts the files of many finished writers in place with one sync for all of them instead of one per file:
        the file system of each folder is synced once (syncfs), then each temporary file is renamed over its target
        in order, then each folder is synced once. Returns how many writers, from the first, have their file in
        place: all of them on success; none when the sync failed (every target is as it was); the ones before a
        rename that failed (the rest are discarded). Writers not finished count as failed there. */
    static size_t CommitAll(const std::vector<ReplacingFileWriter*>& writers);

private:
    void Discard();

    std::string targetPath;
    LinkedTarget linked;
    std::string temporaryPath; // empty while no temporary file exists
    CodedStreamOutput output;
    bool finished = false; // Finish() closed the output
};
} // namespace Orvane
