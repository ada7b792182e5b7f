#pragma once
#include <cstdint>
#include <map>
#include <string>

namespace Orvane
{
class SoundDatabase;

/** The database's own record of the commits of write runs: a table of runs whose row id is the sequence of each
    run's commit, written in the transaction of the run's rows, so that the rows and the decision to place the run's
    files commit as one. A run committed later has a higher sequence than every run whose record remains. A run's
    journal ends with the same sequence in its mark once the run has marked it.

    Record, Carry and Forget write through the library's writing connection, under the writer lock; Sequences reads
    on whichever connection it is given, on that connection's thread. */
class ImportCommitRecords
{
public:
    /** Records the run's commit inside the open transaction; its sequence. Raises the database layer's
        exceptions. */
    static int64_t Record(SoundDatabase& database, const std::string& run);
    /** Records the commit of a run that its journal's mark tells of, under the sequence it had (its record went
        with a database moved aside). Nothing when it cannot: the mark tells again next time. */
    static void Carry(SoundDatabase& database, const std::string& run, int64_t sequence);
    /** The sequence of every run recorded, by run. False, with the reason, when the database cannot tell. */
    static bool Sequences(SoundDatabase* database, std::map<std::string, int64_t>& sequences, std::string& reason);
    /** Whether the records read as they were written, by SQLite's check of their table: each run's name is held
        twice, in the table and in its index, so a record garbled in one disagrees with the other. A run whose
        record is absent is undone only on the word of records that passed it. False, with the reason, when they do
        not pass; true when there are none. Raises the database layer's exceptions. */
    static bool Check(SoundDatabase* database, std::string& reason);
    /** Forgets the run's record (its run has ended); a record that cannot be removed names a run whose journal is
        gone, which nothing reads again. */
    static void Forget(SoundDatabase& database, const std::string& run);
};
} // namespace Orvane
