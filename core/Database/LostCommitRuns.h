#pragma once
#include <set>
#include <string>

namespace Orvane
{
class SoundDatabase;

/** The database's own list of the abandoned write runs whose commit it cannot tell: runs without a commit mark
    that met a database being rebuilt in place of a lost one, and that could not be resolved then. A run stays
    listed until it is resolved, so that the rebuild's end (which clears its mark) does not make a run that may have
    committed look like one that did not. A library made before the list has no table: it lists no run.

    Written and read through the library's writing connection, under the writer lock. */
class LostCommitRuns
{
public:
    /** Lists the run, committed at once (outside a transaction) so that it is on the disk before the rebuild that
        follows clears its mark. Raises the database layer's exceptions. */
    static void Record(SoundDatabase& database, const std::string& run);
    /** Every run listed. Raises the database layer's exceptions. */
    static std::set<std::string> Runs(SoundDatabase& database);
    /** Takes the run off the list (it is resolved); false when it cannot, which leaves a run that has no journal
        any more listed, and nothing reads it again. */
    static bool Forget(SoundDatabase& database, const std::string& run);
};
} // namespace Orvane
