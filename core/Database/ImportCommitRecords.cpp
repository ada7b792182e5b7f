/*
 * Keeps one table row per committed write run, whose implicit SQLite rowid serves as the run's
 * commit sequence. Record adds the row and Forget deletes it, while Carry puts one back under a
 * sequence it is given. Sequences and Check first look the table up in sqlite_master, so a
 * database that has never had it counts as having no records rather than as an error.
 */
#include "Database/ImportCommitRecords.h"

#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"

#include <exception>
#include <vector>

namespace Orvane
{
namespace
{
constexpr const char* commitTable = "ImportCommit";

void makeCommitTable(const boost::shared_ptr<SQLiteSession>& session)
{
    // A VARCHAR key leaves the rowid separate from the run, and SQLite gives a new row the highest
    // rowid present plus one: with 3 and 5 left, the next run gets 6.
    session->Execute(std::string("CREATE TABLE IF NOT EXISTS ") + commitTable + " (run VARCHAR PRIMARY KEY)");
}
} // namespace

int64_t ImportCommitRecords::Record(SoundDatabase& database, const std::string& run)
{
    const auto session = database.GetSession();
    makeCommitTable(session);
    // A plain INSERT: a run already recorded breaks the primary key and raises, instead of getting
    // a second sequence.
    session->Execute(std::string("INSERT INTO ") + commitTable + " (run) VALUES (" +
                     SQLiteUtil::MakeStringLiteral(run) + ")");
    return session->GetLastInsertRowId();
}

void ImportCommitRecords::Carry(SoundDatabase& database, const std::string& run, int64_t sequence)
{
    try
    {
        const auto session = database.GetSession();
        makeCommitTable(session);
        // OR IGNORE leaves the table as it is when the run is already recorded or another run
        // holds that rowid.
        session->Execute(std::string("INSERT OR IGNORE INTO ") + commitTable + " (rowid, run) VALUES (" +
                         std::to_string(sequence) + ", " + SQLiteUtil::MakeStringLiteral(run) + ")");
    }
    catch(const std::exception&)
    {
    }
}

bool ImportCommitRecords::Sequences(SoundDatabase* database, std::map<std::string, int64_t>& sequences,
                                    std::string& reason)
{
    sequences.clear();
    try
    {
        const auto session = database != nullptr ? database->GetSession() : nullptr;
        if(session == nullptr)
        {
            reason = "the library has no database";
            return false;
        }
        std::vector<std::string> tables, runs;
        std::vector<int64_t> rowIds;
        session->ExecuteInto(std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ") +
                                 SQLiteUtil::MakeStringLiteral(commitTable),
                             tables);
        if(tables.empty())
            return true;
        // Both queries order by rowid, so entry k of each belongs to the same row; lists of
        // different length cannot be paired and are refused.
        session->ExecuteInto(std::string("SELECT run FROM ") + commitTable + " ORDER BY rowid", runs);
        session->ExecuteInto(std::string("SELECT rowid FROM ") + commitTable + " ORDER BY rowid", rowIds);
        if(runs.size() != rowIds.size())
        {
            reason = "the database's commit records changed while they were read";
            return false;
        }
        for(size_t k = 0; k < runs.size(); ++k)
            sequences[runs[k]] = rowIds[k];
        return true;
    }
    catch(const std::exception& exception)
    {
        reason = std::string("the database cannot tell whether it committed: ") + exception.what();
        return false;
    }
}

bool ImportCommitRecords::Check(SoundDatabase* database, std::string& reason)
{
    const auto session = database != nullptr ? database->GetSession() : nullptr;
    if(session == nullptr)
    {
        reason = "the library has no database";
        return false;
    }
    std::vector<std::string> tables, findings;
    session->ExecuteInto(std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ") +
                             SQLiteUtil::MakeStringLiteral(commitTable),
                         tables);
    if(tables.empty())
        return true;
    session->ExecuteInto(std::string("PRAGMA integrity_check(") + commitTable + ")", findings);
    // SQLite answers a passed check with the single row "ok"; otherwise only the first finding
    // goes into the reason.
    if(findings.size() == 1 && findings.front() == "ok")
        return true;
    reason = std::string("the database's commit records are damaged (") +
             (findings.empty() ? std::string("the check gives no answer") : findings.front()) + ")";
    return false;
}

void ImportCommitRecords::Forget(SoundDatabase& database, const std::string& run)
{
    try
    {
        // Raises when the table does not exist, which the catch below absorbs.
        database.GetSession()->Execute(std::string("DELETE FROM ") + commitTable +
                                       " WHERE run = " + SQLiteUtil::MakeStringLiteral(run));
    }
    catch(const std::exception&)
    {
    }
}
} // namespace Orvane
