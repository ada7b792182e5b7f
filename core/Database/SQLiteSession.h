#pragma once
#include "Util/SparseSet.h"

#include <Poco/Data/AbstractBinding.h>
#include <Poco/Data/AbstractExtraction.h>
#include <Poco/Data/Binding.h>
#include <Poco/Data/Extraction.h>
#include <Poco/Data/Preparation.h>
#include <Poco/Data/Session.h>
#include <Poco/Path.h>

#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/weak_ptr.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace Orvane
{
/** The one connection to one SQLite database file, shared by every table object on that file, so that all their
    statements run in one journal mode and one transaction state. Reached through Poco::Data and its SQLite
    connector, and for keyed row reads through SQLite's own prepared statements on the connector's handle. Every
    failing statement raises the database layer's exception; the session stays usable.

    `GetInstanceForFile` may be called from any thread (guarded by `mInstanceMutex`). The session adds no lock
    around statements: holders on several threads share the connection as SQLite allows. */
class SQLiteSession
{
public:
    using Extraction = Poco::Data::AbstractExtraction::Ptr;
    using Binding = Poco::Data::AbstractBinding::Ptr;

    /** The live session of the file, or a new one; a relative path is made absolute against the current folder.
        With reader, the file's second session, for reads only (query_only): in WAL mode its statements see what
        the writing session has committed and never wait for its transactions. */
    static boost::shared_ptr<SQLiteSession> GetInstanceForFile(const Poco::Path& file, bool reader = false);

    /** What every new connection to a file must pass (a null member: nothing): before, ahead of SQLite's open of
        the path (which may make the file); opened, on the new connection before any statement runs on it. A
        refusal raises the layer's ConnectionFailedException with its problem. */
    struct OpeningCheck
    {
        std::function<bool(std::string& problem)> before;
        std::function<bool(sqlite3* connection, std::string& problem)> opened;
    };
    /** Sets the check that every new connection to the file passes, the writing and the reading one, whoever asks
        for it: one rule for every open of the file. An empty check removes the owner's. The owner keeps what the
        check refers to alive until it removes it. Any thread (guarded by mInstanceMutex). */
    static void SetOpeningCheck(const Poco::Path& file, const void* owner, OpeningCheck check);

    /** A new reading connection to the file, apart from the file's sessions (nobody else runs statements on it),
        passing the file's opening check and telling damage to this session's damage handler: for a reader that
        must not wait for the statements of others on the shared one. Closed when it is destroyed. Raises the
        layer's error when it cannot be opened. Any thread. */
    std::unique_ptr<SQLiteSession> OpenAnotherReader() const;

    explicit SQLiteSession(const Poco::Path& absolutePath, bool reader = false); // used only by GetInstanceForFile
    virtual ~SQLiteSession();

    SQLiteSession(const SQLiteSession&) = delete;
    SQLiteSession& operator=(const SQLiteSession&) = delete;

    // Sets the busy timeout to 10 s and, when the mode is not null, the journal mode. A journal mode that SQLite
    // refuses is reported on standard output and otherwise ignored, unless the file is locked by another
    // connection or is no (intact) database: those errors propagate.
    void SetupSessionParams(const char* journalMode);

    /** Begins an immediate transaction, so that the wait for another connection's write lock falls under the
        busy timeout; when that runs out, the cause is said on standard error and the layer's error raised.
        Transactions do not nest: a second begin on the connection throws the layer's error. */
    void BeginTransaction();
    // The same, waiting for another connection's write lock until the deadline at most (one already past: a
    // single try), never longer than the busy timeout.
    void BeginTransaction(std::chrono::steady_clock::time_point deadline);
    // Commits or rolls back; a failed commit leaves the transaction open (roll it back).
    void EndTransaction(bool commit);
    // Any thread may ask (tests watch a run from another thread); only the holder's thread changes them.
    bool IsInTransaction() const { return mInTransaction.load(); }
    uint64_t GetTransactionsBegun() const { return mTransactionsBegun.load(); }

    bool Execute(const std::string& sql) const;
    bool Execute(const std::string& sql, const Extraction& extraction) const; // a null extraction runs without
    bool Execute(const std::string& sql, const Binding& binding) const;

    // sql + " WHERE rowid IN (" + ids + ")".
    bool ExecuteForRows(const std::string& sql, const Extraction& extraction, const std::vector<int64_t>& rows) const;
    // sql + " WHERE rowid BETWEEN start AND end - 1".
    bool ExecuteForRows(const std::string& sql, const Extraction& extraction, const Range<int64_t>& rows) const;
    // Runs of at least `rangeThreshold` ids as range statements when met, the other ids in list statements of at
    // least `batchSize` ids (the last one shorter). A run's length is counted without overflow, so that a run
    // wider than the largest int64_t (a peer's INT64_MIN up to INT64_MAX) is one range statement, never a list of
    // its ids. False, running nothing, for an empty set.
    bool ExecuteForRows(const std::string& sql, const Extraction& extraction, const SparseSet<int64_t>& rows,
                        int rangeThreshold, int batchSize) const;

    // Runs a query into the variable from its first column. A single value (int, int64_t, std::string) takes at
    // most one row (no row leaves it unchanged, a second row throws); containers are emptied when the extraction
    // is made, then take one element per row. NULL reads as 0 or the empty text.
    template <typename T>
    bool ExecuteInto(const std::string& sql, T& result) const
    {
        return Execute(sql, Extraction(new Poco::Data::Extraction<T>(result)));
    }
    // A sparse set takes the ids sorted once, whatever the order of the rows.
    bool ExecuteInto(const std::string& sql, SparseSet<int64_t>& result) const;

    /** Runs a query with one "?" parameter, bound to the key, and hands its first row (if any) to `read` as an
        extractor positioned at column 0; true when there was a row. The statement is prepared once per text and
        kept for the session's life, so that a lookup repeated per record does not parse its SQL again. */
    bool ReadFirstRowWithKey(const std::string& sql, const std::string& key,
                             const std::function<void(const Poco::Data::AbstractExtractor::Ptr&)>& read) const;
    bool ReadFirstRowWithKey(const std::string& sql, int64_t key,
                             const std::function<void(const Poco::Data::AbstractExtractor::Ptr&)>& read) const;

    // Runs the statement with the value bound as its parameters, through the value's type handler.
    template <typename T>
    bool ExecuteUsing(const std::string& sql, const T& value) const
    {
        return Execute(sql, Binding(new Poco::Data::Binding<T>(const_cast<T&>(value))));
    }
    /** The same through a statement prepared once per text and kept for the session's life (as the keyed reads
        are), for a write repeated per record: its SQL is parsed once, not at every row. For statements that return
        no rows. */
    template <typename T>
    bool ExecuteUsingPrepared(const std::string& sql, const T& value) const
    {
        RunPrepared(sql, [&](const Poco::Data::AbstractBinder::Ptr& binder)
                    { Poco::Data::TypeHandler<T>::bind(1, value, binder, Poco::Data::AbstractBinder::PD_IN); });
        return true;
    }
    // The rowid of the last row inserted on the connection (SQLite's last_insert_rowid), read without a statement.
    int64_t GetLastInsertRowId() const;

    /** Called on the statement's thread, with SQLite's error text, when a statement run by the session meets
        damage (SQLITE_CORRUPT or SQLITE_NOTADB); the error still reaches the caller. Null: nobody. Any thread. */
    void SetDamageHandler(std::function<void(const std::string&)> handler);

    const Poco::Path& GetPath() const { return mPath; }
    bool IsReader() const { return mReader; }
    Poco::Data::Session& GetSession() const { return *mSession; }

    // Statements run, in order, while `SetStatementLogForTesting(true)`; any thread, guarded by its own mutex.
    // `LogStatement` adds one; the session calls it for every statement it runs, other runners of statements on
    // the connection call it themselves.
    static void SetStatementLogForTesting(bool enabled);
    static std::vector<std::string> TakeStatementLogForTesting();
    static void LogStatement(const std::string& sql);

    /** True when any process, this one included, holds a lock on the database file or on its shared-memory
        file: some connection has it open (a live WAL) or is inside a transaction. Read from /proc/locks; false
        when neither file exists or nothing can be read. Any thread. */
    static bool IsFileLockedByAnyone(const Poco::Path& file);

    // The busy timeout of new sessions in milliseconds instead of 10 s (below 0: 10 s again), so that tests of a
    // locked file need not wait.
    static void SetBusyTimeoutForTesting(int milliseconds);
    // The busy timeout of new sessions: 10000 ms unless a test has shortened it.
    static int GetBusyTimeoutMilliseconds();

    // Replaces the journal-mode statement of new sessions (null: the real one), so that tests can make it fail.
    static void SetJournalModeRunnerForTesting(std::function<void(Poco::Data::Session&, const std::string&)> runner);

private:
    struct Instance
    {
        boost::weak_ptr<SQLiteSession> session;
        const SQLiteSession* owner = nullptr; // so that a destroyed session removes only its own entry
    };

    // Runs the statement, telling the damage handler about damage it meets.
    void RunStatement(const std::string& sql, const Extraction* extraction, const Binding* binding) const;
    bool RunKeyedRead(const std::string& sql, const std::function<int(sqlite3_stmt*)>& bind,
                      const std::function<void(const Poco::Data::AbstractExtractor::Ptr&)>& read) const;
    void RunPrepared(const std::string& sql,
                     const std::function<void(const Poco::Data::AbstractBinder::Ptr&)>& bind) const;
    void ReportDamage(const std::string& text) const;
    void FinalizeKeyedReads();

    Poco::Path mPath;
    bool mReader = false;
    mutable std::mutex mDamageHandlerMutex;
    std::function<void(const std::string&)> mDamageHandler; // guarded by mDamageHandlerMutex
    std::string mKey; // of mInstances
    std::unique_ptr<Poco::Data::Session> mSession;
    mutable std::mutex mKeyedReadMutex;
    // The keyed reads' and repeated writes' statements by text, prepared on mSession; guarded by mKeyedReadMutex.
    mutable std::map<std::string, sqlite3_stmt*> mKeyedReads;
    int mBusyTimeoutMs = 10000;
    std::atomic<bool> mInTransaction{false}; // the holders of the session run its transactions one at a time
    std::atomic<uint64_t> mTransactionsBegun{0};

    static std::map<std::string, Instance>
        mInstances;                   // by path text, and a reader's with "\n(reader)"; guarded by mInstanceMutex
    static bool mConnectorRegistered; // guarded by mInstanceMutex
    static boost::mutex mInstanceMutex;
};
} // namespace Orvane
