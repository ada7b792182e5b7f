#include "Database/SQLiteSession.h"
#include "Database/SQLiteUtil.h"

#include <Poco/Data/DataException.h>
#include <Poco/Data/SQLite/Binder.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/SQLite/Extractor.h>
#include <Poco/Data/SQLite/Utility.h>
#include <sqlite3.h>
#include <Poco/Data/SQLite/SQLiteException.h>
#include <Poco/Data/Statement.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <mutex>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace Orvane
{
std::map<std::string, SQLiteSession::Instance> SQLiteSession::mInstances;
bool SQLiteSession::mConnectorRegistered = false;
boost::mutex SQLiteSession::mInstanceMutex;

namespace
{
struct StatementLog
{
    std::mutex mutex;
    std::atomic<bool> enabled{false};
    std::vector<std::string> statements; // guarded by mutex
};

StatementLog& statementLog()
{
    static StatementLog log;
    return log;
}

std::atomic<int> busyTimeoutForTestingMs{-1}; // below 0: the 10 s of SetupSessionParams

std::mutex journalModeRunnerMutex;
std::function<void(Poco::Data::Session&, const std::string&)> journalModeRunner; // guarded by the mutex above

// Why a database file can never be opened at the path (something other than a file there, no folder for a new
// file, no access); empty when it may open.
std::string unopenableDatabaseProblem(const std::string& path)
{
    std::error_code error;
    // SQLite opens no file whose journal's name (8 bytes longer, links resolved) would pass its limit.
    const std::string resolved = std::filesystem::weakly_canonical(path, error).string();
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if(!error && vfs != nullptr && resolved.size() + 8 > (size_t) vfs->mxPathname)
        return "its path is " + std::to_string(resolved.size()) + " bytes long, and SQLite opens none longer than " +
               std::to_string(vfs->mxPathname - 8) + " bytes";
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if(std::filesystem::exists(status))
    {
        if(!std::filesystem::is_regular_file(status))
            return "it is not a file";
        if(::access(path.c_str(), R_OK) != 0)
            return "it cannot be read (" + std::string(std::strerror(errno)) + ")";
        if(::access(path.c_str(), W_OK) != 0)
            return "it cannot be written (" + std::string(std::strerror(errno)) + ")";
        return std::string();
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if(!std::filesystem::is_directory(folder, error))
        return "its folder does not exist";
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? std::string() : "its folder cannot be written";
}

void runStatement(Poco::Data::Session& session, const std::string& sql, const SQLiteSession::Extraction* extraction,
                  const SQLiteSession::Binding* binding)
{
    SQLiteSession::LogStatement(sql);
    Poco::Data::Statement statement(session);
    statement << sql;
    if(extraction != nullptr && !extraction->isNull())
        statement.addExtract(*extraction);
    if(binding != nullptr && !binding->isNull())
        statement.addBind(*binding);
    statement.execute();
}

// The opening checks of files, by absolute path, with their owners; guarded by SQLiteSession::mInstanceMutex.
struct OwnedOpeningCheck
{
    const void* owner = nullptr;
    SQLiteSession::OpeningCheck check;
};
std::map<std::string, OwnedOpeningCheck>& openingChecks()
{
    static std::map<std::string, OwnedOpeningCheck> checks;
    return checks;
}

// The entry of the file's session in the instances; a reader's is apart from the writing one's.
std::string sessionInstanceKey(const Poco::Path& absolutePath, bool reader)
{
    return absolutePath.toString() + (reader ? "\n(reader)" : "");
}
} // namespace

boost::shared_ptr<SQLiteSession> SQLiteSession::GetInstanceForFile(const Poco::Path& file, bool reader)
{
    boost::mutex::scoped_lock lock(mInstanceMutex);
    Poco::Path absolute(file);
    absolute.makeAbsolute();
    const std::string key = sessionInstanceKey(absolute, reader);

    const auto found = mInstances.find(key);
    if(found != mInstances.end())
    {
        // Empty when the last holder has just released it and its destructor waits for the lock: then a fresh
        // session takes the entry, and the old one leaves it alone.
        if(boost::shared_ptr<SQLiteSession> session = found->second.session.lock())
            return session;
    }

    boost::shared_ptr<SQLiteSession> session;
    try
    {
        session.reset(new SQLiteSession(absolute, reader));
    }
    catch(...)
    {
        if(mInstances.empty() && mConnectorRegistered)
        {
            Poco::Data::SQLite::Connector::unregisterConnector();
            mConnectorRegistered = false;
        }
        throw;
    }
    mInstances[key] = Instance{session, session.get()};
    return session;
}

void SQLiteSession::SetOpeningCheck(const Poco::Path& file, const void* owner, OpeningCheck check)
{
    boost::mutex::scoped_lock lock(mInstanceMutex);
    Poco::Path absolute(file);
    absolute.makeAbsolute();
    auto& checks = openingChecks();
    const auto found = checks.find(absolute.toString());
    if(check.before || check.opened)
        checks[absolute.toString()] = OwnedOpeningCheck{owner, std::move(check)};
    else if(found != checks.end() && found->second.owner == owner)
        checks.erase(found);
}

SQLiteSession::SQLiteSession(const Poco::Path& absolutePath, bool reader)
    : mPath(absolutePath), mReader(reader), mKey(sessionInstanceKey(absolutePath, reader))
{
    // Called with mInstanceMutex held.
    if(!mConnectorRegistered)
    {
        Poco::Data::SQLite::Connector::registerConnector();
        mConnectorRegistered = true;
    }
    // The file's owner may refuse what stands at the path before SQLite makes or opens anything there.
    const auto checked = openingChecks().find(mPath.toString());
    const OpeningCheck check = checked != openingChecks().end() ? checked->second.check : OpeningCheck();
    std::string refusal;
    if(check.before && !check.before(refusal))
        throw Poco::Data::ConnectionFailedException("The database '" + mPath.toString() +
                                                    "' cannot be opened: " + refusal);
    // The connector retries a failing open until its login timeout, all the while under mInstanceMutex: what
    // can never open fails here at once.
    const std::string problem = unopenableDatabaseProblem(mPath.toString());
    if(!problem.empty())
        throw Poco::Data::ConnectionFailedException("The database '" + mPath.toString() +
                                                    "' cannot be opened: " + problem);
    mSession = std::make_unique<Poco::Data::Session>(Poco::Data::SQLite::Connector::KEY, mPath.toString(), 60);
    if(check.opened && !check.opened(Poco::Data::SQLite::Utility::dbHandle(*mSession), refusal))
    {
        mSession.reset(); // closes the connection
        throw Poco::Data::ConnectionFailedException("The database '" + mPath.toString() +
                                                    "' cannot be opened: " + refusal);
    }
    if(!mReader)
    {
        SetupSessionParams("WAL");
        return;
    }
    // The writing session sets the journal mode; this one must never write.
    SetupSessionParams(nullptr);
    runStatement(*mSession, "PRAGMA query_only=1", nullptr, nullptr);
    // A connection opens the file's log at its first read, by the path: read now, so that it opens the log beside
    // the file that was opened (and checked), not later wherever the path leads by then.
    int version = 0;
    const Extraction extraction(new Poco::Data::Extraction<int>(version));
    runStatement(*mSession, "PRAGMA schema_version", &extraction, nullptr);
}

SQLiteSession::~SQLiteSession()
{
    {
        boost::mutex::scoped_lock lock(mInstanceMutex);
        const auto found = mInstances.find(mKey);
        if(found != mInstances.end() && found->second.owner == this)
            mInstances.erase(found);
        if(mInstances.empty() && mConnectorRegistered)
        {
            Poco::Data::SQLite::Connector::unregisterConnector();
            mConnectorRegistered = false;
        }
    }
    FinalizeKeyedReads();
    try
    {
        if(mSession)
            mSession->close();
    }
    catch(const Poco::Exception&)
    {
        // Nothing to do about a failing close while the session goes away.
    }
    mSession.reset();
}

void SQLiteSession::SetupSessionParams(const char* journalMode)
{
    // For SQLite this is the busy timeout: a statement that meets another connection's lock retries this long.
    mSession->setConnectionTimeout(10);
    mBusyTimeoutMs = GetBusyTimeoutMilliseconds();
    if(busyTimeoutForTestingMs.load() >= 0)
        runStatement(*mSession, "PRAGMA busy_timeout=" + std::to_string(mBusyTimeoutMs), nullptr, nullptr);
    if(journalMode == nullptr)
        return;

    const std::string sql = std::string("PRAGMA journal_mode=") + journalMode;
    std::function<void(Poco::Data::Session&, const std::string&)> runner;
    {
        std::lock_guard<std::mutex> lock(journalModeRunnerMutex);
        runner = journalModeRunner;
    }
    try
    {
        if(runner)
            runner(*mSession, sql);
        else
            runStatement(*mSession, sql, nullptr, nullptr);
    }
    catch(const Poco::Data::SQLite::DBLockedException&)
    {
        throw; // another connection holds the file: no statement of this session could run
    }
    catch(const Poco::Data::SQLite::CorruptImageException&)
    {
        throw; // not a database, or a damaged one: the file system is not to blame
    }
    catch(const Poco::Data::SQLite::SQLiteException& error)
    {
        std::cout << "Failed to set WAL journal mode: " << error.displayText() << "\n"
                  << "\tThe filesystem may not be compatible.\n"
                  << "\tSee also: https://www.sqlite.org/wal.html" << std::endl;
    }
}

void SQLiteSession::RunStatement(const std::string& sql, const Extraction* extraction, const Binding* binding) const
{
    try
    {
        runStatement(*mSession, sql, extraction, binding);
    }
    catch(const Poco::Data::SQLite::CorruptImageException& error)
    {
        ReportDamage(error.displayText());
        throw;
    }
}

void SQLiteSession::ReportDamage(const std::string& text) const
{
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(mDamageHandlerMutex);
        handler = mDamageHandler;
    }
    if(handler)
        handler(text);
}

bool SQLiteSession::ReadFirstRowWithKey(const std::string& sql, const std::string& key,
                                        const std::function<void(const Poco::Data::AbstractExtractor::Ptr&)>& read) const
{
    return RunKeyedRead(
        sql, [&](sqlite3_stmt* statement)
        { return sqlite3_bind_text(statement, 1, key.data(), (int) key.size(), SQLITE_TRANSIENT); },
        read);
}

bool SQLiteSession::ReadFirstRowWithKey(const std::string& sql, int64_t key,
                                        const std::function<void(const Poco::Data::AbstractExtractor::Ptr&)>& read) const
{
    return RunKeyedRead(
        sql, [&](sqlite3_stmt* statement) { return sqlite3_bind_int64(statement, 1, (sqlite3_int64) key); }, read);
}

bool SQLiteSession::RunKeyedRead(const std::string& sql, const std::function<int(sqlite3_stmt*)>& bind,
                                 const std::function<void(const Poco::Data::AbstractExtractor::Ptr&)>& read) const
{
    LogStatement(sql);
    sqlite3* const connection = Poco::Data::SQLite::Utility::dbHandle(*mSession);
    std::lock_guard<std::mutex> lock(mKeyedReadMutex);
    sqlite3_stmt*& statement = mKeyedReads[sql];
    int status = SQLITE_OK;
    if(statement == nullptr)
        status = sqlite3_prepare_v2(connection, sql.c_str(), (int) sql.size() + 1, &statement, nullptr);
    if(status == SQLITE_OK)
    {
        try
        {
            status = bind(statement);
        }
        catch(...)
        {
            sqlite3_clear_bindings(statement);
            throw;
        }
    }
    bool found = false;
    if(status == SQLITE_OK)
    {
        status = sqlite3_step(statement);
        found = status == SQLITE_ROW;
        if(found || status == SQLITE_DONE)
            status = SQLITE_OK;
    }
    try
    {
        if(status == SQLITE_OK && found)
            read(Poco::Data::AbstractExtractor::Ptr(new Poco::Data::SQLite::Extractor(statement)));
    }
    catch(...)
    {
        sqlite3_reset(statement);
        throw;
    }
    if(statement != nullptr)
    {
        // Reset at once: a statement left stepping would hold its read open on the connection.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
    }
    if(status == SQLITE_OK)
        return found;
    try
    {
        Poco::Data::SQLite::Utility::throwException(connection, status, sql);
    }
    catch(const Poco::Data::SQLite::CorruptImageException& error)
    {
        ReportDamage(error.displayText());
        throw;
    }
    return false;
}

void SQLiteSession::RunPrepared(const std::string& sql,
                                const std::function<void(const Poco::Data::AbstractBinder::Ptr&)>& bind) const
{
    // A keyed read whose one step writes: the same kept statement, reset at once, errors raised alike.
    RunKeyedRead(
        sql,
        [&](sqlite3_stmt* statement)
        {
            // The binder binds at once, copying texts: the values may be temporaries of the type handler.
            bind(Poco::Data::AbstractBinder::Ptr(new Poco::Data::SQLite::Binder(statement)));
            return SQLITE_OK;
        },
        [](const Poco::Data::AbstractExtractor::Ptr&) {});
}

int64_t SQLiteSession::GetLastInsertRowId() const
{
    return (int64_t) sqlite3_last_insert_rowid(Poco::Data::SQLite::Utility::dbHandle(*mSession));
}

void SQLiteSession::FinalizeKeyedReads()
{
    std::lock_guard<std::mutex> lock(mKeyedReadMutex);
    for(auto& [sql, statement] : mKeyedReads)
        sqlite3_finalize(statement);
    mKeyedReads.clear();
}

std::unique_ptr<SQLiteSession> SQLiteSession::OpenAnotherReader() const
{
    std::unique_ptr<SQLiteSession> other;
    {
        boost::mutex::scoped_lock lock(mInstanceMutex); // the opening checks and the connector
        other = std::make_unique<SQLiteSession>(mPath, true);
    }
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard<std::mutex> lock(mDamageHandlerMutex);
        handler = mDamageHandler;
    }
    other->SetDamageHandler(std::move(handler));
    return other;
}

void SQLiteSession::SetDamageHandler(std::function<void(const std::string&)> handler)
{
    std::lock_guard<std::mutex> lock(mDamageHandlerMutex);
    mDamageHandler = std::move(handler);
}

void SQLiteSession::BeginTransaction()
{
    BeginTransaction(std::chrono::steady_clock::now() + std::chrono::milliseconds(mBusyTimeoutMs));
}

void SQLiteSession::BeginTransaction(std::chrono::steady_clock::time_point deadline)
{
    // IMMEDIATE takes the database's write lock at once, where the busy timeout applies. A deferred transaction
    // that reads before it writes cannot wait for another connection's lock later: it fails at its first write.
    const long long left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    const int waitMs = (int) std::clamp<long long>(left, 0, mBusyTimeoutMs);
    sqlite3* const connection = Poco::Data::SQLite::Utility::dbHandle(*mSession);
    // The busy timeout shortened for this statement only (0: a single try).
    if(waitMs < mBusyTimeoutMs)
        sqlite3_busy_timeout(connection, waitMs);
    const auto restore = [&]
    {
        if(waitMs < mBusyTimeoutMs)
            sqlite3_busy_timeout(connection, mBusyTimeoutMs);
    };
    try
    {
        RunStatement("BEGIN IMMEDIATE", nullptr, nullptr);
    }
    catch(const Poco::Data::SQLite::DBLockedException&)
    {
        restore();
        std::ostringstream text; // one write, so that lines of other threads stay whole
        text << "The database '" << mPath.toString() << "' is busy: another connection has held its write lock ";
        if(waitMs < mBusyTimeoutMs)
            text << "for the " << waitMs << " ms that were left of the write's wait, as long as a write may wait";
        else
            text << "for longer than the busy timeout of " << mBusyTimeoutMs << " ms";
        text << "; the write was not done.\n";
        std::cerr << text.str() << std::flush;
        throw;
    }
    catch(...)
    {
        restore();
        throw;
    }
    restore();
    ++mTransactionsBegun;
    mInTransaction = true;
}

void SQLiteSession::EndTransaction(bool commit)
{
    if(commit)
    {
        RunStatement("COMMIT", nullptr, nullptr); // a failure leaves the transaction to roll back
        mInTransaction = false;
        return;
    }
    mInTransaction = false;
    RunStatement("ROLLBACK", nullptr, nullptr);
}

bool SQLiteSession::Execute(const std::string& sql) const
{
    RunStatement(sql, nullptr, nullptr);
    return true;
}

bool SQLiteSession::Execute(const std::string& sql, const Extraction& extraction) const
{
    RunStatement(sql, &extraction, nullptr);
    return true;
}

bool SQLiteSession::Execute(const std::string& sql, const Binding& binding) const
{
    RunStatement(sql, nullptr, &binding);
    return true;
}

bool SQLiteSession::ExecuteForRows(const std::string& sql, const Extraction& extraction,
                                   const std::vector<int64_t>& rows) const
{
    std::string text = sql + " WHERE rowid IN (";
    SQLiteUtil::AppendLiteralList(rows.begin(), rows.end(), text);
    text += ')';
    return Execute(text, extraction);
}

bool SQLiteSession::ExecuteForRows(const std::string& sql, const Extraction& extraction,
                                   const Range<int64_t>& rows) const
{
    std::string text = sql + " WHERE rowid BETWEEN ";
    StringUtil::Append(text, rows.start);
    text += " AND ";
    StringUtil::Append(text, rows.end - 1);
    return Execute(text, extraction);
}

bool SQLiteSession::ExecuteForRows(const std::string& sql, const Extraction& extraction, const SparseSet<int64_t>& rows,
                                   int rangeThreshold, int batchSize) const
{
    std::vector<int64_t> pending;
    for(int k = 0; k < rows.GetNumRanges(); ++k)
    {
        const Range<int64_t> range = rows.GetRange(k);
        const int64_t end = std::max(range.start, range.end);
        // Unsigned: a range of a peer's set may be wider than the largest int64_t (INT64_MIN up to INT64_MAX).
        const uint64_t width = (uint64_t) end - (uint64_t) range.start;
        if(width >= (uint64_t) std::max(rangeThreshold, 1))
        {
            ExecuteForRows(sql, extraction, Range<int64_t>{range.start, end});
            continue;
        }
        for(int64_t id = range.start; id < end; ++id)
            pending.push_back(id);
        if((int64_t) pending.size() >= batchSize)
        {
            ExecuteForRows(sql, extraction, pending);
            pending.clear();
        }
    }
    if(!pending.empty())
        ExecuteForRows(sql, extraction, pending);
    return rows.GetNumRanges() > 0;
}

bool SQLiteSession::ExecuteInto(const std::string& sql, SparseSet<int64_t>& result) const
{
    // Sorted once before they join the set: ids that come in another order (by a UUID index, say) would each
    // make the set move its later ranges.
    result.Clear();
    std::vector<int64_t> ids;
    Execute(sql, Extraction(new Poco::Data::Extraction<std::vector<int64_t>>(ids)));
    if(!std::is_sorted(ids.begin(), ids.end()))
        std::sort(ids.begin(), ids.end());
    for(const int64_t id : ids)
        result.AddSortedValue(id);
    return true;
}

void SQLiteSession::SetStatementLogForTesting(bool enabled)
{
    StatementLog& log = statementLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.enabled = enabled;
    log.statements.clear();
}

std::vector<std::string> SQLiteSession::TakeStatementLogForTesting()
{
    StatementLog& log = statementLog();
    std::lock_guard<std::mutex> lock(log.mutex);
    std::vector<std::string> statements;
    statements.swap(log.statements);
    return statements;
}

void SQLiteSession::LogStatement(const std::string& sql)
{
    StatementLog& log = statementLog();
    if(!log.enabled)
        return;
    std::lock_guard<std::mutex> lock(log.mutex);
    log.statements.push_back(sql);
}

void SQLiteSession::SetBusyTimeoutForTesting(int milliseconds)
{
    busyTimeoutForTestingMs = milliseconds;
}

int SQLiteSession::GetBusyTimeoutMilliseconds()
{
    const int milliseconds = busyTimeoutForTestingMs.load();
    return milliseconds >= 0 ? milliseconds : 10000;
}

bool SQLiteSession::IsFileLockedByAnyone(const Poco::Path& file)
{
    // SQLite locks byte ranges of the database file (a connection between transactions may hold none) and, in
    // WAL mode, of its shared-memory file for as long as the connection is open. /proc/locks lists the locks of
    // every process without opening the files: closing a descriptor of a file would drop this process's own
    // POSIX locks on it, which another connection of this process may hold.
    std::set<std::string> keys;
    for(const std::string& path : {file.toString(), file.toString() + "-shm"})
    {
        struct stat status;
        if(::stat(path.c_str(), &status) != 0)
            continue;
        char key[64];
        std::snprintf(key, sizeof(key), "%02x:%02x:%llu", ::major(status.st_dev), ::minor(status.st_dev),
                      (unsigned long long) status.st_ino);
        keys.insert(key);
    }
    if(keys.empty())
        return false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while(std::getline(locks, line))
    {
        // "1: POSIX  ADVISORY  WRITE 4242 08:01:1234 1073741824 1073742335"; a blocked request starts "1: ->".
        std::istringstream fields(line);
        std::string field;
        while(fields >> field)
            if(keys.count(field) != 0)
                return true;
    }
    return false;
}

void SQLiteSession::SetJournalModeRunnerForTesting(std::function<void(Poco::Data::Session&, const std::string&)> runner)
{
    std::lock_guard<std::mutex> lock(journalModeRunnerMutex);
    journalModeRunner = std::move(runner);
}
} // namespace Orvane
