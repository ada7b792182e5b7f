/*
 * Keeps run names as rows of a one-column table in the library's database, through the session of
 * the database passed in. Recording creates the table on first use; reading and forgetting look
 * for it first and leave a database without it as it is.
 */
#include "Database/LostCommitRuns.h"

#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"
#include "Database/SoundDatabase.h"

#include <exception>
#include <vector>

namespace Orvane
{
namespace
{
constexpr const char* lostCommitTable = "LostCommitRuns";

// Asks the schema, since a SELECT or DELETE that names a missing table is an SQL error, not an
// empty result.
bool lostCommitTableExists(const boost::shared_ptr<SQLiteSession>& session)
{
    std::vector<std::string> tables;
    session->ExecuteInto(std::string("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ") +
                             SQLiteUtil::MakeStringLiteral(lostCommitTable),
                         tables);
    return !tables.empty();
}
} // namespace

void LostCommitRuns::Record(SoundDatabase& database, const std::string& run)
{
    const auto session = database.GetSession();
    session->Execute(std::string("CREATE TABLE IF NOT EXISTS ") + lostCommitTable + " (run VARCHAR PRIMARY KEY)");
    // A run recorded twice stays one row: the primary key clashes and the second insert is ignored
    // instead of raising.
    session->Execute(std::string("INSERT OR IGNORE INTO ") + lostCommitTable + " (run) VALUES (" +
                     SQLiteUtil::MakeStringLiteral(run) + ")");
}

std::set<std::string> LostCommitRuns::Runs(SoundDatabase& database)
{
    const auto session = database.GetSession();
    std::vector<std::string> runs;
    if(lostCommitTableExists(session))
        session->ExecuteInto(std::string("SELECT run FROM ") + lostCommitTable, runs);
    return std::set<std::string>(runs.begin(), runs.end());
}

bool LostCommitRuns::Forget(SoundDatabase& database, const std::string& run)
{
    try
    {
        const auto session = database.GetSession();
        if(lostCommitTableExists(session))
            session->Execute(std::string("DELETE FROM ") + lostCommitTable +
                             " WHERE run = " + SQLiteUtil::MakeStringLiteral(run));
        // Also reached without the table or a matching row: the run is not listed then either.
        return true;
    }
    catch(const std::exception&)
    {
        return false;
    }
}
} // namespace Orvane
