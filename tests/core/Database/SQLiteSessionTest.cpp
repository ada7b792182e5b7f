/*
 * Exercises SQLiteSession on real database files in temporary folders. The fixture opens
 * session.db and creates an empty table t(a, b), so a test starts with an open session that it may
 * release and look up again. Some tests drain a StatementLog and compare the SQL text that was
 * sent; others read the rows back through ExecuteInto. The SQLite connector's registration, the
 * journal-mode runner and the current folder are state of the whole process, so tests restore them
 * through guard objects or release their sessions before they check them.
 */
#include "DatabaseTestSupport.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/SQLite/Utility.h>
#include <Poco/Data/Session.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <set>
#include <thread>
#include <unistd.h>

using namespace Orvane;
using namespace Orvane::DatabaseTest;

namespace
{
class SQLiteSessionTest : public ::testing::Test
{
protected:
    // The table declares no primary key, so SQLite numbers its rows itself, from rowid 1 upwards.
    // Tests that insert a = 0, 1, 2 and so on rely on rowid being a + 1.
    void SetUp() override
    {
        session = SQLiteSession::GetInstanceForFile(Poco::Path(folder.File("session.db")));
        session->Execute("CREATE TABLE t(a INTEGER, b VARCHAR)");
    }

    // The statement is built as text, so the string goes through MakeStringLiteral, which doubles
    // apostrophes; pasted in raw, a value such as it's would end the literal early.
    void Insert(int64_t a, const std::string& b)
    {
        session->Execute("INSERT INTO t VALUES(" + std::to_string(a) + "," + SQLiteUtil::MakeStringLiteral(b) + ")");
    }

    // Declared before the session because members are destroyed in reverse order: the session lets
    // go of the database file before the folder object ends.
    TemporaryFolder folder;
    boost::shared_ptr<SQLiteSession> session;
};

// Restores the real journal-mode statement when a test ends.
struct JournalModeRunner
{
    // The runner is a static setting, and the journal mode is set while a file is being opened.
    // Create this object before the GetInstanceForFile call it is meant to influence.
    explicit JournalModeRunner(std::function<void(Poco::Data::Session&, const std::string&)> runner)
    {
        SQLiteSession::SetJournalModeRunnerForTesting(std::move(runner));
    }
    // Without this reset, tests that run later in the same process would open their files through
    // this test's runner.
    ~JournalModeRunner() { SQLiteSession::SetJournalModeRunnerForTesting(nullptr); }
};

// Restores the current folder when a test ends.
struct CurrentFolder
{
    // The initialiser reads the old folder before the body changes it. In the other order the
    // destructor would return to the temporary folder.
    explicit CurrentFolder(const fs::path& folder) : previous(fs::current_path()) { fs::current_path(folder); }
    ~CurrentFolder() { fs::current_path(previous); }
    fs::path previous;
};
} // namespace

// The fixture already holds session.db under its absolute path. The relative name must be resolved
// against the current folder before the lookup, or one file would get two sessions.
TEST_F(SQLiteSessionTest, RelativeAndAbsolutePathsOfOneFileShareTheSession)
{
    CurrentFolder inFolder(folder.path);
    const auto relative = SQLiteSession::GetInstanceForFile(Poco::Path("session.db"));
    EXPECT_EQ(relative.get(), session.get());
    EXPECT_EQ(session->GetPath().toString(), folder.File("session.db"));

    const auto other = SQLiteSession::GetInstanceForFile(Poco::Path(folder.File("other.db")));
    EXPECT_NE(other.get(), session.get());
}

TEST_F(SQLiteSessionTest, ReleasingTheLastHolderClosesTheConnectionAndTheConnector)
{
    Insert(1, "kept");
    // The fixture's pointer is the sole holder, so this reset destroys the session at once and the
    // connector goes with it.
    session.reset();

    // No session left: the connector is unregistered, so the database layer cannot open SQLite sessions.
    EXPECT_THROW(Poco::Data::Session("SQLite", folder.File("session.db")), Poco::NotFoundException);

    // Opening through the library registers the connector again, which is why the direct Poco
    // session on the next line can be made.
    session = SQLiteSession::GetInstanceForFile(Poco::Path(folder.File("session.db")));
    EXPECT_NO_THROW(Poco::Data::Session("SQLite", folder.File("session.db")));
    std::string kept;
    // Reading the row written before the release shows that closing lost nothing and that the same
    // file was opened again.
    session->ExecuteInto("SELECT b FROM t WHERE a=1", kept);
    EXPECT_EQ(kept, "kept");
}

// The connector would retry such an open until its 60 s login timeout, holding the registry's lock: the session
// says what is wrong at once instead, and the registry stays usable.
TEST_F(SQLiteSessionTest, APathThatCanNeverOpenIsRefusedAtOnceWithTheReason)
{
    // A folder that carries a database's name: the path exists, so a test for existence alone
    // would let it through.
    fs::create_directories(folder.File("folder.db"));
    struct Unopenable
    {
        const char* name;
        std::string path;
        const char* reason;
    };
    const Unopenable cases[] = {
        {"a folder", folder.File("folder.db"), "it is not a file"},
        {"a missing folder", folder.File("missing/inside.db"), "its folder does not exist"},
    };
    for(const Unopenable& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A try block instead of EXPECT_THROW, because the text of the exception is checked as
        // well as its type. ADD_FAILURE is reached when the call returns without throwing.
        try
        {
            SQLiteSession::GetInstanceForFile(Poco::Path(c.path));
            ADD_FAILURE() << "opened";
        }
        catch(const Poco::Data::ConnectionFailedException& error)
        {
            EXPECT_NE(error.displayText().find(c.reason), std::string::npos) << error.displayText();
        }
    }
    EXPECT_TRUE(fs::is_directory(folder.File("folder.db")));
    // The lookup of a good path after two refusals must return the session that is already open,
    // so the refusals left neither a held lock nor a damaged entry.
    EXPECT_EQ(SQLiteSession::GetInstanceForFile(Poco::Path(folder.File("session.db"))).get(), session.get());
}

TEST_F(SQLiteSessionTest, OpensInWriteAheadLogModeWithATenSecondBusyTimeout)
{
    std::string mode;
    int timeout = 0;
    session->ExecuteInto("PRAGMA journal_mode", mode);
    session->ExecuteInto("PRAGMA busy_timeout", timeout);
    EXPECT_EQ(mode, "wal");
    EXPECT_EQ(timeout, 10000);
}

TEST(SQLiteSessionJournal, RefusedWriteAheadLogIsReportedOncePerSessionAndTheSessionWorks)
{
    TemporaryFolder folder;
    // Stands in for a filesystem that cannot hold a write-ahead log: the runner throws SQLite's
    // I/O error in place of running the statement.
    JournalModeRunner refuse([](Poco::Data::Session&, const std::string& sql)
                             { throw Poco::Data::SQLite::IOErrorException("disk I/O error", sql); });
    // Both pointers end with the round, so the second round opens a new session and must report
    // again. Within a round the second lookup finds the open session and must stay silent.
    for(int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        testing::internal::CaptureStdout();
        auto session = SQLiteSession::GetInstanceForFile(Poco::Path(folder.File("refused.db")));
        auto again = SQLiteSession::GetInstanceForFile(Poco::Path(folder.File("refused.db")));
        const std::string output = testing::internal::GetCapturedStdout();
        // rfind with position 0 can match at the start alone, so this tests that the output begins
        // with the message.
        EXPECT_EQ(output.rfind("Failed to set WAL journal mode: ", 0), 0u) << output;
        EXPECT_NE(output.find("disk I/O error"), std::string::npos);
        EXPECT_NE(output.find("\n\tThe filesystem may not be compatible.\n\tSee also: "), std::string::npos);
        // One report spans three lines. A second report for the repeated lookup would raise the
        // count to six.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 3);

        std::string mode;
        session->ExecuteInto("PRAGMA journal_mode", mode);
        // delete is SQLite's default rollback journal, which stays in force when the change to the
        // write-ahead log fails.
        EXPECT_EQ(mode, "delete");
        // The second round finds the table that the first one left in the file, hence IF NOT
        // EXISTS.
        session->Execute("CREATE TABLE IF NOT EXISTS t(a INTEGER)");
        session->Execute("INSERT INTO t VALUES(1)");
    }
}

// A refusal is swallowed when SQLite itself reports it. Poco::IOException does not belong to
// SQLite's exceptions, so it must reach the caller instead of being printed as a filesystem
// problem.
TEST(SQLiteSessionJournal, OtherErrorsOfTheJournalModePass)
{
    TemporaryFolder folder;
    JournalModeRunner fail([](Poco::Data::Session&, const std::string&) { throw Poco::IOException("not SQLite's"); });
    EXPECT_THROW(SQLiteSession::GetInstanceForFile(Poco::Path(folder.File("x.db"))), Poco::IOException);
}

TEST_F(SQLiteSessionTest, ExecuteForRowsSplitsASparseSetIntoRangesAndBatchedLists)
{
    // The set holds the single ids 1, 3, 40 and 42 and the half-open range [10, 30), which covers
    // 10 to 29.
    SparseSet<int64_t> rows;
    for(int64_t id : {1, 3, 40, 42})
        rows.AddSortedValue(id);
    rows.AddRange({10, 30});
    for(int64_t id = 0; id < 50; ++id)
        Insert(id, "r" + std::to_string(id));

    // Created after the inserts, so the log holds the statements of ExecuteForRows and nothing
    // else.
    StatementLog log;
    std::vector<int64_t> found;
    const SQLiteSession::Extraction extraction(new Poco::Data::Extraction<std::vector<int64_t>>(found));
    // With the limits 10 and 3, the run of 20 ids goes out as one BETWEEN, and the four single ids
    // are listed at most three at a time: 1, 3, 40 and then 42. Ranges are sent before lists, so
    // the rows do not arrive in the order of their ids.
    EXPECT_TRUE(session->ExecuteForRows("SELECT a FROM t", extraction, rows, 10, 3));
    const std::vector<std::string> expected = {
        "SELECT a FROM t WHERE rowid BETWEEN 10 AND 29",
        "SELECT a FROM t WHERE rowid IN (1,3,40)",
        "SELECT a FROM t WHERE rowid IN (42)",
    };
    EXPECT_EQ(log.Take(), expected);

    // One extraction over every statement: the rows arrive statement by statement (rowid = a + 1 here).
    std::vector<int64_t> expectedRows;
    // Rowids 10 to 29 hold the values 9 to 28.
    for(int64_t id = 9; id < 29; ++id)
        expectedRows.push_back(id);
    // Rowids 1, 3, 40 and 42, now from the two list statements.
    for(int64_t id : {0, 2, 39, 41})
        expectedRows.push_back(id);
    EXPECT_EQ(found, expectedRows);

    // An empty set returns false and sends nothing. Sending the bare statement would be wrong:
    // without a WHERE it would act on the whole table.
    EXPECT_FALSE(session->ExecuteForRows("SELECT a FROM t", SQLiteSession::Extraction(), SparseSet<int64_t>(), 10, 3));
    EXPECT_TRUE(log.Take().empty());
}

// The width of such a range does not fit int64_t: [-1, highest) already holds 2^63 ids, one more
// than the largest value. Computing the width as a signed difference would overflow and could send
// the range down the list path.
TEST_F(SQLiteSessionTest, ExecuteForRowsSendsRangesWiderThanTheLargestIdAsOneStatement)
{
    constexpr int64_t lowest = std::numeric_limits<int64_t>::min();
    constexpr int64_t highest = std::numeric_limits<int64_t>::max();
    // One row at each extreme and three near zero. The topmost is highest - 1 because the end of a
    // range is exclusive, so highest itself can never be inside one.
    for(int64_t id : {lowest, int64_t(-7), int64_t(0), int64_t(2), highest - 1})
        session->Execute("INSERT INTO t(rowid, a) VALUES(" + std::to_string(id) + ",1)");
    struct WideCase
    {
        const char* name;
        std::vector<Range<int64_t>> ranges;
        std::vector<std::string> statements;
        int64_t rows;
    };
    // In the last case each half is a range of its own and [0, 3), with 3 ids against a limit of
    // 16, becomes a list. The gaps at -1 and at 3 and 4 hold no row, so all five rows are still
    // found.
    const WideCase cases[] = {
        {"every id",
         {{lowest, highest}},
         {"SELECT rowid FROM t WHERE rowid BETWEEN -9223372036854775808 AND 9223372036854775806"},
         5},
        {"from -1 up", {{-1, highest}}, {"SELECT rowid FROM t WHERE rowid BETWEEN -1 AND 9223372036854775806"}, 3},
        {"two halves and a short run between",
         {{lowest, -1}, {0, 3}, {5, highest}},
         {"SELECT rowid FROM t WHERE rowid BETWEEN -9223372036854775808 AND -2",
          "SELECT rowid FROM t WHERE rowid BETWEEN 5 AND 9223372036854775806",
          "SELECT rowid FROM t WHERE rowid IN (0,1,2)"},
         5},
    };
    for(const WideCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        SparseSet<int64_t> rows;
        for(const Range<int64_t>& range : c.ranges)
            rows.AddRange(range);
        StatementLog log;
        std::vector<int64_t> found;
        const SQLiteSession::Extraction extraction(new Poco::Data::Extraction<std::vector<int64_t>>(found));
        EXPECT_TRUE(session->ExecuteForRows("SELECT rowid FROM t", extraction, rows, 16, 500));
        EXPECT_EQ(log.Take(), c.statements);
        EXPECT_EQ((int64_t) found.size(), c.rows);
    }
}

TEST_F(SQLiteSessionTest, AFileIsLockedWhileAnyConnectionHasItOpen)
{
    const std::string path = folder.File("session.db");
    EXPECT_TRUE(SQLiteSession::IsFileLockedByAnyone(Poco::Path(path))) << "this fixture's session";
    // Releases the one connection to the file, so the next check must report it as free. A file
    // that does not exist counts as free too and is not an error.
    session.reset();
    EXPECT_FALSE(SQLiteSession::IsFileLockedByAnyone(Poco::Path(path)));
    EXPECT_FALSE(SQLiteSession::IsFileLockedByAnyone(Poco::Path(folder.File("missing.db"))));

    // With no library session left the connector is unregistered, so it is registered by hand;
    // otherwise creating the Poco session below would throw NotFoundException.
    Poco::Data::SQLite::Connector::registerConnector();
    {
        Poco::Data::Session other("SQLite", path); // a connection of its own, not the library's session
        // SQLite puts off reading a file until its first statement, so a query is needed before
        // this connection really uses the database.
        other << "SELECT count(*) FROM t", Poco::Data::Keywords::now;
        EXPECT_TRUE(SQLiteSession::IsFileLockedByAnyone(Poco::Path(path)));
    }
    // The inner block has closed the connection by now, so the connector goes last and the final
    // check sees a file that nobody holds.
    Poco::Data::SQLite::Connector::unregisterConnector();
    EXPECT_FALSE(SQLiteSession::IsFileLockedByAnyone(Poco::Path(path)));
}

// These overloads take no limits: the range of four ids still becomes a BETWEEN, with its
// exclusive end 8 written as 7. The table is empty, so the deletes matter for their text alone.
TEST_F(SQLiteSessionTest, ExecuteForRowsWithAListOrARange)
{
    StatementLog log;
    session->ExecuteForRows("DELETE FROM t", SQLiteSession::Extraction(), std::vector<int64_t>{-1, 5000000000LL});
    session->ExecuteForRows("DELETE FROM t", SQLiteSession::Extraction(), Range<int64_t>{4, 8});
    const std::vector<std::string> expected = {
        "DELETE FROM t WHERE rowid IN (-1,5000000000)",
        "DELETE FROM t WHERE rowid BETWEEN 4 AND 7",
    };
    EXPECT_EQ(log.Take(), expected);
}

TEST_F(SQLiteSessionTest, ExecuteIntoEveryResultKind)
{
    // Rowids 1 to 5 hold (5, b), (7, a), (5, b), (NULL, NULL) and (8000000000, big). The pair of
    // fives is there for the duplicate checks below.
    Insert(5, "b");
    Insert(7, "a");
    Insert(5, "b");
    session->Execute("INSERT INTO t VALUES(NULL, NULL)");
    session->Execute("INSERT INTO t VALUES(8000000000, 'big')");

    // Single values: one row is read, no row leaves the variable, NULL reads as 0 or "".
    int number = 99;
    session->ExecuteInto("SELECT a FROM t WHERE b='a'", number);
    EXPECT_EQ(number, 7);
    // Set back to 99, a value no row holds, so an untouched variable can be told from one that was
    // written. The NULL row read next turns the same 99 into 0.
    number = 99;
    session->ExecuteInto("SELECT a FROM t WHERE b='none'", number);
    EXPECT_EQ(number, 99);
    session->ExecuteInto("SELECT a FROM t WHERE a IS NULL", number);
    EXPECT_EQ(number, 0);
    int64_t wide = 1;
    session->ExecuteInto("SELECT a FROM t WHERE b='big'", wide);
    EXPECT_EQ(wide, 8000000000LL);
    std::string text = "unchanged";
    session->ExecuteInto("SELECT b FROM t WHERE a=99", text);
    EXPECT_EQ(text, "unchanged");
    session->ExecuteInto("SELECT b FROM t WHERE b IS NULL", text);
    EXPECT_EQ(text, "");

    // A second row fails the single-value extraction.
    EXPECT_THROW(session->ExecuteInto("SELECT a FROM t WHERE a=5", number), Poco::Data::ExtractException);
    EXPECT_THROW(session->ExecuteInto("SELECT a FROM t", wide), Poco::Data::ExtractException);
    EXPECT_THROW(session->ExecuteInto("SELECT b FROM t", text), Poco::Data::ExtractException);

    // Containers are emptied first.
    std::vector<int64_t> numbers = {42};
    session->ExecuteInto("SELECT a FROM t ORDER BY rowid", numbers);
    EXPECT_EQ(numbers, (std::vector<int64_t>{5, 7, 5, 0, 8000000000LL}));
    std::vector<std::string> texts = {"old"};
    session->ExecuteInto("SELECT b FROM t ORDER BY rowid", texts);
    EXPECT_EQ(texts, (std::vector<std::string>{"b", "a", "b", "", "big"}));
    // The value b occurs twice in the table but once in the set, and NULL joins as the empty
    // string.
    std::set<std::string> distinct = {"old"};
    session->ExecuteInto("SELECT b FROM t", distinct);
    EXPECT_EQ(distinct, (std::set<std::string>{"", "a", "b", "big"}));
    SparseSet<int64_t> ids;
    ids.AddRange({100, 200});
    // The ids arrive as 5, 4, 2, 1, so the extraction must cope with values in descending order.
    // Leaving out 3 splits the result into the ranges [1, 3) and [4, 6), and the old range [100,
    // 200) must be gone.
    session->ExecuteInto("SELECT rowid FROM t WHERE rowid<>3 ORDER BY rowid DESC", ids);
    SparseSet<int64_t> expectedIds;
    expectedIds.AddRange({1, 3});
    expectedIds.AddRange({4, 6});
    EXPECT_EQ(ids, expectedIds);
}

TEST_F(SQLiteSessionTest, ExecuteUsingBindsARecordThroughItsTypeHandler)
{
    session->Execute("CREATE TABLE records(id INTEGER PRIMARY KEY, key VARCHAR, number INTEGER)");
    // The id 0 comes back as 1, so the handler binds it as NULL and SQLite assigns the key, while
    // the id 9 is stored as given. A bound apostrophe needs no doubling.
    session->ExecuteUsing("INSERT INTO records VALUES(?,?,?)", TestRecord{0, "it's", 12});
    session->ExecuteUsing("INSERT INTO records VALUES(?,?,?)", TestRecord{9, "x", -3});
    std::vector<TestRecord> records;
    session->ExecuteInto("SELECT * FROM records ORDER BY id", records);
    EXPECT_EQ(records, (std::vector<TestRecord>{{1, "it's", 12}, {9, "x", -3}}));
}

// A write repeated per record is parsed once per connection: one statement is kept for its text, each row is
// written as bound, a failing write leaves the statement ready for the next, and neither a commit nor a table made
// anew (as a rebuild makes it) meets the kept statement.
TEST_F(SQLiteSessionTest, ExecuteUsingPreparedKeepsOneStatementPerTextAndWritesAsExecuteUsing)
{
    const std::string insert = "INSERT INTO records VALUES(?,?,?)";
    // Walks the prepared statements that are still alive on the session's connection and counts
    // those with exactly this text. Finalized statements are no longer listed, so what is found
    // here is what the session keeps.
    const auto keptStatements = [&]
    {
        int count = 0;
        sqlite3* connection = Poco::Data::SQLite::Utility::dbHandle(session->GetSession());
        for(sqlite3_stmt* kept = sqlite3_next_stmt(connection, nullptr); kept != nullptr;
            kept = sqlite3_next_stmt(connection, kept))
            count += insert == sqlite3_sql(kept);
        return count;
    };
    const std::string create = "CREATE TABLE records(id INTEGER PRIMARY KEY, key VARCHAR, number INTEGER)";
    session->Execute(create);
    session->BeginTransaction();
    for(int i = 1; i <= 100; ++i)
    {
        session->ExecuteUsingPrepared(insert, TestRecord{0, "key " + std::to_string(i), i});
        // An assertion that stops the test, since the later checks rely on the rows having the ids
        // 1 to 100.
        ASSERT_EQ(session->GetLastInsertRowId(), i);
    }
    // Id 5 is already in the table, so the key is violated. SQLite undoes this one statement and
    // leaves the transaction open with its 100 rows, and the next write gets id 101.
    EXPECT_THROW(session->ExecuteUsingPrepared(insert, TestRecord{5, "taken", 0}), Poco::Exception);
    session->ExecuteUsingPrepared(insert, TestRecord{0, "after", 7});
    session->EndTransaction(true);
    EXPECT_EQ(keptStatements(), 1);
    std::vector<TestRecord> records;
    session->ExecuteInto("SELECT * FROM records WHERE id IN (1,5,100,101) ORDER BY id", records);
    EXPECT_EQ(records,
              (std::vector<TestRecord>{{1, "key 1", 1}, {5, "key 5", 5}, {100, "key 100", 100}, {101, "after", 7}}));

    // Dropping and creating the table outdates the compiled form of the kept statement. The next
    // write must still land in the new table, where ids start again at 1, and must not leave a
    // second statement behind.
    session->Execute("DROP TABLE records");
    session->Execute(create);
    session->ExecuteUsingPrepared(insert, TestRecord{0, "fresh", 1});
    session->ExecuteInto("SELECT * FROM records", records);
    EXPECT_EQ(records, (std::vector<TestRecord>{{1, "fresh", 1}}));
    EXPECT_EQ(keptStatements(), 1);
}

TEST_F(SQLiteSessionTest, FailingStatementsThrowAndTheSessionStaysUsable)
{
    EXPECT_THROW(session->Execute("SELEC nothing"), Poco::Data::SQLite::SQLiteException);
    int count = 0;
    EXPECT_THROW(session->ExecuteInto("SELECT count(*) FROM missing", count), Poco::Data::DataException);
    // The statement gives one value for a table of two columns, while a TestRecord binds three.
    EXPECT_THROW(session->ExecuteUsing("INSERT INTO t VALUES(?)", TestRecord{}), Poco::Exception);
    Insert(1, "after");
    session->ExecuteInto("SELECT count(*) FROM t", count);
    EXPECT_EQ(count, 1);
}

TEST_F(SQLiteSessionTest, TransactionsDoNotNest)
{
    session->BeginTransaction();
    Insert(1, "rolled back");
    // SQLite refuses a BEGIN inside a transaction, but the first transaction stays open, so
    // EndTransaction(false) can still roll the insert back.
    EXPECT_THROW(session->BeginTransaction(), Poco::Data::SQLite::SQLiteException);
    session->EndTransaction(false);
    int count = -1;
    session->ExecuteInto("SELECT count(*) FROM t", count);
    EXPECT_EQ(count, 0);

    session->BeginTransaction();
    Insert(2, "committed");
    session->EndTransaction(true);
    session->ExecuteInto("SELECT count(*) FROM t", count);
    EXPECT_EQ(count, 1);
}

// Another connection holds the write lock: a begin whose deadline has passed tries once and fails at once, saying
// so, without waiting its 10 s busy timeout; the session keeps that timeout for its later statements.
TEST_F(SQLiteSessionTest, ABeginWaitsForAnotherConnectionOnlyUntilItsDeadline)
{
    // The fixture's session keeps the connector registered, so a second, independent connection
    // can be opened directly.
    Poco::Data::Session other("SQLite", folder.File("session.db"));
    // IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock before its first
    // statement and the session would not be blocked.
    other << "BEGIN IMMEDIATE", Poco::Data::Keywords::now;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    // The start time doubles as the deadline, so it has passed by the time the call looks at it,
    // and the message reports 0 ms left.
    EXPECT_THROW(session->BeginTransaction(start), Poco::Data::SQLite::DBLockedException);
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string said = testing::internal::GetCapturedStderr();
    other << "ROLLBACK", Poco::Data::Keywords::now;
    // Far below the 10 s that the busy timeout would have waited.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_NE(said.find("another connection has held its write lock for the 0 ms that were left of the write's wait"),
              std::string::npos)
        << said;
    EXPECT_FALSE(session->IsInTransaction());
    int timeout = 0;
    // Read back because a begin with a deadline must not leave a shortened timeout on the
    // connection.
    session->ExecuteInto("PRAGMA busy_timeout", timeout);
    EXPECT_EQ(timeout, 10000);
    session->BeginTransaction(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    Insert(1, "after");
    session->EndTransaction(true);
}

// Each thread drops its pointer at the end of every round, so the release of the last holder often
// meets a lookup of the same file in another thread. A lookup must then give a session that works,
// not one that is being closed.
TEST(SQLiteSessionThreads, ConcurrentLookupsAndReleasesAlwaysGetAWorkingSession)
{
    TemporaryFolder folder;
    const Poco::Path file(folder.File("shared.db"));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for(int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [&]
            {
                for(int i = 0; i < 50; ++i)
                {
                    auto session = SQLiteSession::GetInstanceForFile(file);
                    if(!session)
                        ++failures;
                    else
                        session->Execute("SELECT 1");
                }
            });
    }
    // The threads use the path and the counter by reference, so they must end before the counter
    // is read and before these locals go.
    for(auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures, 0);

    // Every session is gone, and the connector with them.
    EXPECT_THROW(Poco::Data::Session("SQLite", folder.File("shared.db")), Poco::NotFoundException);
}
