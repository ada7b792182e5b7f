// The operations of SoundLibraryModelFuzzer.cpp that reach the states around the library's runs: reads between a
// run's commit and its placements, a second process after the lock file was replaced under the held lock, a set-up
// (and its recovery, rebuild and background check) of a damaged database killed at a step, an operation whose N-th
// file call fails, folder imports in small batches, and runs whose files wait behind a folder at their path.
// Built on the harness's runners (SoundLibraryModelRunners.h), whose types and checks it uses.

#pragma once

#include "Database/ImportJournal.h"
#include "SoundLibraryModelRunners.h"

#include <fcntl.h>
#include <sqlite3.h>

namespace
{
// Opcodes 200-239 are the operations below, the next byte choosing one; the inputs kept before them use no opcode
// in that range, so they run as they did.
bool IsStateOpcode(uint8_t opcode)
{
    return opcode >= 200 && opcode < 240;
}

enum class StateKind
{
    ReadAtCommit,
    LockReplaced,
    DamagedSetUp,
    FailingCall,
    SmallBatches,
    BlockedPath,
    GarbledJournal, // chosen by the bytes from garbledJournalBytes
    Count
};
const char* const stateNames[] = {"read-at-commit", "lock-replaced", "damaged-setup",  "failing-call",
                                  "small-batches",  "blocked-path",  "garbled-journal"};
// The choice bytes from here take the operations added after the inputs kept before (none used such a byte); the
// others choose among the first six as before.
constexpr uint32_t garbledJournalBytes = 246;

// ---------------------------------------------------------------------------------------------------------------
// Reads through the committed-file lookup

/** A library file as a reader finds it through the committed-file lookup (GetCommittedFilePathForUuid). */
struct CommittedRead
{
    bool cannotTell = false; // the lookup answered that the library cannot tell
    bool found = false;      // a regular file was read
    std::string bytes;
};

/** Reads the committed bytes of the UUID's library file as CommittedFileReader does: the file the lookup names, or,
    when that staged file has gone (it took its place), the lookup again. */
CommittedRead ReadCommittedFile(Orvane::SoundLibrary& library, const Poco::UUID& uuid)
{
    CommittedRead read;
    const std::string libraryPath = library.GetFilePathForUuid(uuid).toString();
    for(int listing = 0; listing < Orvane::CommittedFileReader::MaxListings; ++listing)
    {
        const std::string path = library.GetCommittedFilePathForUuid(uuid);
        if(path.empty())
        {
            read.cannotTell = true;
            return read;
        }
        struct stat status;
        std::ifstream in;
        if(::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode))
            in.open(path, std::ios::binary);
        if(in.is_open())
        {
            read.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            read.found = true;
            return read;
        }
        if(path == libraryPath)
            return read;
    }
    return read;
}

// Whether the row's sound has a library file of its own (not a bank's multisample, a collection's item or file).
bool HasOwnLibraryFile(Orvane::SoundLibrary& library, const Orvane::SoundDatabase::Record& record)
{
    Poco::UUID uuid;
    Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
    return !IsUnder(library.GetFilePathForUuid(uuid).toString(), library.GetCollectionFolder().toString()) &&
           record.data_type() != 2 && !(Orvane::UuidUtil::IsVelkUuid(uuid) && Fuzz::UuidBytes(uuid)[9] == 6);
}

// The folder of the database, its lock and the library's own folders.
fs::path InternalFolder()
{
    return fs::path(Space().LibraryRoot()) / "Internal";
}

// The import journals in the library now.
std::set<std::string> ImportJournals()
{
    std::set<std::string> journals;
    std::error_code error;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
        if(it->path().filename().string().rfind(".import-journal-", 0) == 0)
            journals.insert(it->path().string());
    return journals;
}

/** Whether the run may have committed: its record is in the database's table of committed runs, or the database
    does not tell (the table missing tells it did not). Opened for writing, so that the killed writer's log is read
    as the next set-up reads it. */
bool RunMayHaveCommitted(const std::string& run)
{
    sqlite3* database = nullptr;
    const std::string path = Space().LibraryRoot() + "/Internal/SoundDatabase.db";
    bool committed = true;
    sqlite3_stmt* statement = nullptr;
    if(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
    {
        if(sqlite3_prepare_v2(database, "SELECT 1 FROM ImportCommit WHERE run = ?", -1, &statement, nullptr) !=
           SQLITE_OK)
            committed = std::string(sqlite3_errmsg(database)).find("no such table") == std::string::npos;
        else if(sqlite3_bind_text(statement, 1, run.c_str(), -1, SQLITE_TRANSIENT) == SQLITE_OK)
            committed = sqlite3_step(statement) != SQLITE_DONE;
    }
    sqlite3_finalize(statement);
    sqlite3_close(database);
    return committed;
}

std::string RunOfJournal(const std::string& journal)
{
    return fs::path(journal).filename().string().substr(std::string(".import-journal-").size());
}

// ---------------------------------------------------------------------------------------------------------------
// Reads between a run's commit and its placements

/** A row as a reader on another thread saw it, with its file as it was then. */
struct SeenRow
{
    int64_t id = 0;
    std::string uuid;
    std::string uuidBytes;
    std::string name;
    std::vector<std::string> tags;
    bool exported = false; // ExportToBuffer of the row succeeded
    bool fileRead = false; // the exported file has an object information
    VelkProtocolMessage::ObjectInfo file;
};

std::vector<SeenRow> ReadRowsAndFiles(Orvane::SoundLibrary& library)
{
    std::vector<SeenRow> seen;
    Orvane::SparseSet<int64_t> all;
    all.AddRange({everyRowFrom, int64_t(1) << 62});
    google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
    if(!library.ReadRecords(all, records))
        return seen;
    for(const Orvane::SoundDatabase::Record& record : records)
    {
        SeenRow row;
        row.id = record.id();
        Poco::UUID uuid;
        Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
        row.uuid = UuidText(uuid);
        row.uuidBytes = record.info().uuid();
        row.name = record.info().name();
        row.tags = Texts(record.info().tag());
        std::string buffer;
        row.exported = library.ExportToBuffer(record.id(), &buffer, false);
        row.fileRead = row.exported && Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(buffer, &row.file);
        seen.push_back(std::move(row));
    }
    return seen;
}

// What a reader saw wrong of a user's sound, as a line; empty when the file read goes with the row.
std::string ReadProblem(const SeenRow& row, const Input& input)
{
    const auto found = input.model.rows.find(row.uuid);
    if(found == input.model.rows.end() || found->second.owner != Fuzz::ModelOwner::User)
        return {};
    const std::string what = "row " + std::to_string(row.id) + " (" + row.uuid + ", '" + row.name.substr(0, 40) +
                             "') was readable between the run's commit and its placements while ";
    if(!row.exported)
        return what + "its export failed";
    if(!row.fileRead)
        return what + "its file was unreadable";
    if(row.file.uuid() != row.uuidBytes || row.file.name() != row.name || Texts(row.file.tag()) != row.tags)
        return what + "its file said '" + row.file.name().substr(0, 40) + "' with " +
               std::to_string(row.file.tag_size()) + " tags (the row has " + std::to_string(row.tags.size()) + ")";
    return {};
}

/** Every row read with its file as one version (SoundLibrary::ReadRecordWithFile, as an engine object loads),
    while writes may go on: a row whose file is not of the row's version is a problem line. */
std::vector<std::string> ReadRowsWithTheirFiles(Orvane::SoundLibrary& library, const Input& input)
{
    std::vector<std::string> problems;
    Orvane::SparseSet<int64_t> all;
    all.AddRange({everyRowFrom, int64_t(1) << 62});
    google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
    if(!library.ReadRecords(all, records))
        return {"the rows could not be read"};
    for(const Orvane::SoundDatabase::Record& listed : records)
    {
        Orvane::SoundDatabase::Record record;
        std::string bytes;
        bool fileFound = false;
        SeenRow row;
        if(!library.ReadRecordWithFile(listed.id(), record, bytes, fileFound))
            continue; // deleted meanwhile
        Poco::UUID uuid;
        Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
        row.id = record.id();
        row.uuid = UuidText(uuid);
        row.uuidBytes = record.info().uuid();
        row.name = record.info().name();
        row.tags = Texts(record.info().tag());
        row.exported = fileFound;
        row.fileRead = fileFound && Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &row.file);
        if(std::string problem = ReadProblem(row, input); !problem.empty())
            problems.push_back(problem + " (read with its row as one version)");
    }
    return problems;
}

/** The operation here; at its first commit a thread of this process and a second process (set up before the run)
    read every row and its file while this run waits: both reads must end while it waits (a minute at most: a read
    never waits for the placements), and every user's sound they saw must have had its file, carrying the row's
    UUID, name and tags. Then the second process reads every row with its file as one version, again and again,
    while the run places its files and ends: each must be of one version. */
bool RunReadAtCommit(const Operation& op, Input& input)
{
    TurnPipes pipes;
    if(!pipes.Open())
        return true;
    const std::string reported = Space().Outside() + "-second-reader-problems";
    Space().Stop();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        pipes.InChild();
        steps = StepState();
        Space().Start();
        pipes.Answer('r');
        if(pipes.AwaitTurn() != 'g')
            ::_exit(0); // the run ended without a commit
        std::vector<std::string> problems;
        for(const SeenRow& row : ReadRowsAndFiles(*Space().library))
            if(std::string problem = ReadProblem(row, input); !problem.empty())
                problems.push_back(problem + " (in a second process)");
        pipes.Answer('d');
        // Then again and again while the run goes on, until it has ended.
        for(int round = 0; round < 1000 && problems.empty() && !pipes.TurnGiven(); ++round)
            for(const std::string& problem : ReadRowsWithTheirFiles(*Space().library, input))
                problems.push_back(problem + " (in a second process, while the run went on)");
        std::ofstream out(reported, std::ios::trunc);
        for(const std::string& problem : problems)
            out << problem << "\n";
        out.close();
        ::_exit(0);
    }
    pipes.InParent();
    Space().children.push_back(child);
    if(!pipes.Answered(childMilliseconds))
        Fail("time", "the reading second process did not set up within 20 s");
    Space().Start();

    std::thread reader;
    std::vector<SeenRow> seen;
    std::atomic<bool> read{false};
    steps.onImportStep = [&](Orvane::SoundLibrary::ImportStep step)
    {
        if(step != Orvane::SoundLibrary::ImportStep::Committed || reader.joinable())
            return;
        Orvane::SoundLibrary* library = Space().library;
        reader = std::thread(
            [&seen, &read, library]
            {
                seen = ReadRowsAndFiles(*library);
                read = true;
            });
        pipes.LetGo('g');
        for(int waited = 0; waited < 60000 && !read; ++waited)
            ::usleep(1000);
        if(!read)
            Fail("reads", "a read of every row and its file waited for the placements of a committed run");
        if(!pipes.Answered(60000))
            Fail("reads", "a read in a second process waited for the placements of a committed run");
    };
    const bool ran = RunHere(op, input);
    steps.onImportStep = nullptr;
    if(reader.joinable())
        reader.join();
    pipes.LetGo('s');
    int status = 0;
    const bool ended = EndChild(child, childMilliseconds, status);
    pipes.Close();
    if(!ended)
        Fail("time", "the reading second process did not end within 20 s of the run");
    CheckChildStatus(status, "reading second process");
    std::ifstream problems(reported);
    for(std::string line; std::getline(problems, line);)
        Fail("reads", line);
    for(const SeenRow& row : seen)
        if(std::string problem = ReadProblem(row, input); !problem.empty())
            Fail("reads", problem);
    std::error_code error;
    fs::remove(reported, error);
    return ran;
}

// ---------------------------------------------------------------------------------------------------------------
// The lock file replaced while a run holds it

// Where the run beside the second process pauses: at its N-th step (at the latest at its commit), at its commit,
// at the N-th step after its commit (at the latest once its placements are synced), or at the N-th step after
// that sync (after the run, should it end first).
enum class PausePlace
{
    Start,
    Commit,
    Placing,
    Placed
};

std::string LockPath()
{
    return Poco::Path(Space().library->GetDatabaseFile())
        .setFileName(Orvane::SoundLibrary::WriteLockFileName)
        .toString();
}

/** RunBesideSecond, paused at the place, with the lock file removed, renamed or replaced by a new file just before
    the second process takes its turn (while this run, paused, holds the lock). The second process must still wait
    for this run. */
bool RunLockReplaced(const Operation& op, const Operation& second, PausePlace place, long pauseAt, uint32_t how,
                     Input& input)
{
    const std::string lock = LockPath();
    bool committed = false;
    beforeSecondTurn = [&]
    {
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "  the lock replaced at step %ld, %s\n", steps.counted,
                         committed ? "after the commit" : "before any commit");
        std::error_code error;
        if(how == 0)
            fs::remove(lock, error);
        else if(how == 1)
            fs::rename(lock, lock + ".old", error);
        else
        {
            WriteBytes(lock + ".new", std::string());
            fs::rename(lock + ".new", lock, error);
        }
    };
    const auto pauseNow = []
    {
        const std::function<void()> pause = std::move(steps.pause);
        steps.pause = nullptr;
        pause();
    };
    besideImportStep = [&](Orvane::SoundLibrary::ImportStep step)
    {
        if(!steps.pause)
            return;
        if(!committed && (step == Orvane::SoundLibrary::ImportStep::Committed ||
                          step == Orvane::SoundLibrary::ImportStep::RebuildCommitted))
        {
            committed = true;
            if(place == PausePlace::Start || place == PausePlace::Commit)
                pauseNow();
            else if(place == PausePlace::Placing)
                steps.pauseAt = steps.counted + pauseAt;
        }
        else if(committed && step == Orvane::SoundLibrary::ImportStep::RenamesSynced)
        {
            if(place == PausePlace::Placing)
                pauseNow();
            else if(place == PausePlace::Placed)
                steps.pauseAt = steps.counted + pauseAt;
        }
    };
    const bool ran = RunBesideSecond(op, second, place == PausePlace::Start ? pauseAt : 0, input);
    besideImportStep = nullptr;
    beforeSecondTurn = nullptr;
    return ran;
}

// ---------------------------------------------------------------------------------------------------------------
// Set-up of a damaged database, killed at a step

enum class Damage
{
    None,
    Pages,    // whole pages overwritten
    Truncate, // cut to a number of pages
    Remove,   // the database file and its journals gone
    CommitRecord // not read from the input: the last byte of a run's name in its commit record's page changed
};

enum class SetUpWay
{
    Plain,
    WholeCheck,      // SetUp(true)
    BackgroundCheck, // the check after set-up, waited for
    CheckBeside,     // the check while an operation runs
    CheckThenGone    // the library destroyed while its check runs
};

// Page bytes that overwrite one of the tables' pages (TablePages) rather than any page.
constexpr uint32_t tablePageBytes = 64, tablePageBytesEnd = 128;

struct DamagedSetUp
{
    Damage damage = Damage::None;
    uint32_t page = 0;
    bool tablePage = false; // Pages: page counts the tables' pages
    uint32_t count = 1;
    SetUpWay way = SetUpWay::Plain;
    long killAt = 0;        // the child setting up dies before this step; 0: no child (see recoveryPlace)
    int recoveryPlace = -1; // instead: the child dies at this place of its recovery (recoveryPlaces), or killAt
                            // steps after it
    uint32_t goneAfter = 0; // CheckThenGone: the milliseconds the check runs before the library goes
    Operation inner;        // for CheckBeside
};

// The places of a recovery or rebuild at set-up where a child of `damaged-setup` can die (kill bytes 224-255): the
// damaged file moved aside, the new file marked as being rebuilt, its table made, its rows written (not committed).
const Orvane::SoundLibrary::ImportStep recoveryPlaces[] = {
    Orvane::SoundLibrary::ImportStep::DamagedFileMovedAside, Orvane::SoundLibrary::ImportStep::RebuildMarked,
    Orvane::SoundLibrary::ImportStep::RebuildTableMade, Orvane::SoundLibrary::ImportStep::RebuildRowsWritten};
const char* const recoveryPlaceNames[] = {"its damaged file moved aside", "its rebuild marked",
                                          "its rebuild's table made", "its rebuilt rows written"};
constexpr uint32_t recoveryKillBytes = 224;

std::string DamagedSetUpKillName(const DamagedSetUp& op)
{
    if(op.recoveryPlace >= 0)
        return ", killed " +
               (op.killAt == 0 ? std::string("at ") : "before step " + std::to_string(op.killAt) + " after ") +
               recoveryPlaceNames[op.recoveryPlace];
    return op.killAt != 0 ? ", killed before step " + std::to_string(op.killAt) : std::string();
}

// libFuzzer counts, for each place of a recovery, whether a child set to die there died or ended first.
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t recoveryKillOutcomes[4 * 2];

// The files the recoveries moved aside.
size_t MovedAsideCount(const std::string& database)
{
    const fs::path file(database);
    const std::string prefix = file.filename().string() + ".corrupt-";
    size_t count = 0;
    std::error_code error;
    for(fs::directory_iterator it(file.parent_path(), error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if(name.rfind(prefix, 0) == 0 && name.find("-wal") == std::string::npos &&
           name.find("-shm") == std::string::npos && name.find("-journal") == std::string::npos)
            ++count;
    }
    return count;
}

extern "C" void __sanitizer_set_death_callback(void (*)()) __attribute__((weak));

/** The process's standard error, kept in an unlinked file while it lives, then written through; also when a check
    fails or a sanitizer ends the process meanwhile, so that no report is lost. */
class ErrorCapture
{
public:
    ErrorCapture()
    {
        std::fflush(stderr);
        const std::string path = Space().LibraryRoot() + "/../errors";
        file = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::unlink(path.c_str());
        saved = ::dup(2);
        if(file < 0 || saved < 0 || ::dup2(file, 2) < 0)
        {
            ::close(file);
            ::close(saved);
            return;
        }
        active = this;
        beforeFailing = &ErrorCapture::Release;
        if(__sanitizer_set_death_callback != nullptr)
            __sanitizer_set_death_callback(&ErrorCapture::Release);
    }
    ~ErrorCapture() { Text(); }
    ErrorCapture(const ErrorCapture&) = delete;
    ErrorCapture& operator=(const ErrorCapture&) = delete;
    // What was written; ends the capture.
    std::string Text()
    {
        if(active == this)
        {
            std::fflush(stderr);
            Restore();
        }
        return text;
    }
    static void Release()
    {
        if(active != nullptr)
            active->Restore();
    }

private:
    void Restore()
    {
        active = nullptr;
        ::dup2(saved, 2);
        ::close(saved);
        ::lseek(file, 0, SEEK_SET);
        char buffer[4096];
        for(ssize_t read; (read = ::read(file, buffer, sizeof(buffer))) > 0;)
        {
            text.append(buffer, static_cast<size_t>(read));
            (void) !::write(2, buffer, static_cast<size_t>(read));
        }
        ::close(file);
    }

    static inline ErrorCapture* active = nullptr;
    int file = -1;
    int saved = -1;
    std::string text;
};

size_t CountOf(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++count;
    return count;
}

// The pages, numbered from 0, that the database's tables keep their rows in: each page of a table's tree past the
// first (which holds the file's header and the schema, read at the opening), by its type byte, the free pages left
// out. Index pages are not among them.
std::vector<size_t> TablePages(const std::string& bytes, size_t pageBytes)
{
    const size_t pages = bytes.size() / pageBytes;
    if(pages == 0)
        return {};
    const auto number = [&](size_t offset)
    {
        uint32_t value = 0;
        for(size_t i = 0; i < 4; ++i)
            value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
        return static_cast<size_t>(value);
    };
    std::set<size_t> free;
    for(size_t trunk = number(32); trunk != 0 && trunk <= pages && free.insert(trunk - 1).second;)
    {
        const size_t at = (trunk - 1) * pageBytes;
        const size_t leaves = std::min(number(at + 4), pageBytes / 4 - 2);
        for(size_t i = 0; i < leaves; ++i)
            free.insert(number(at + 8 + 4 * i) - 1);
        trunk = number(at);
    }
    std::vector<size_t> table;
    for(size_t page = 1; page < pages; ++page)
    {
        const char type = bytes[page * pageBytes]; // a table's interior or leaf page
        if(free.count(page) == 0 && (type == 0x05 || type == 0x0d))
            table.push_back(page);
    }
    return table;
}

/** Changes the last byte of the first run's name in the page of the database's commit records (the index that holds
    the name too left whole), the log checkpointed into the file first: the file opens, its schema reads, and the
    record names another run. False when no record is there. */
bool GarbleCommitRecord(const std::string& database)
{
    sqlite3* connection = nullptr;
    std::string run;
    int64_t page = 0, pageSize = 0;
    static const char* const statements[] = {"PRAGMA wal_checkpoint(TRUNCATE)", "SELECT run FROM ImportCommit",
                                             "SELECT pageno FROM dbstat WHERE name = 'ImportCommit'",
                                             "PRAGMA page_size"};
    if(sqlite3_open_v2(database.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
        for(int k = 0; k < 4; ++k)
        {
            sqlite3_stmt* statement = nullptr;
            if(sqlite3_prepare_v2(connection, statements[k], -1, &statement, nullptr) == SQLITE_OK &&
               sqlite3_step(statement) == SQLITE_ROW)
            {
                const unsigned char* text = sqlite3_column_text(statement, 0);
                if(k == 1 && text != nullptr)
                    run = reinterpret_cast<const char*>(text);
                else if(k == 2)
                    page = sqlite3_column_int64(statement, 0);
                else if(k == 3)
                    pageSize = sqlite3_column_int64(statement, 0);
            }
            sqlite3_finalize(statement);
        }
    sqlite3_close(connection);
    if(run.empty() || page <= 0 || pageSize <= 0)
        return false;
    std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes(static_cast<size_t>(pageSize), '\0');
    file.seekg(static_cast<std::streamoff>((page - 1) * pageSize));
    file.read(bytes.data(), pageSize);
    const size_t at = bytes.find(run);
    if(at == std::string::npos)
        return false;
    const size_t last = at + run.size() - 1;
    file.seekp(static_cast<std::streamoff>((page - 1) * pageSize) + static_cast<std::streamoff>(last));
    file.put(bytes[last] == 'x' ? 'y' : 'x');
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  the commit record of the run %s garbled in page %lld\n", run.c_str(),
                     static_cast<long long>(page));
    return file.good();
}

// Damages the closed database file; true when the damage is one that moves it aside (pages that SQLite reads as
// damage: a page of a repeated byte that is no valid page of any kind).
bool DamageDatabase(const std::string& database, const DamagedSetUp& op)
{
    constexpr size_t pageBytes = 4096;
    std::error_code error;
    const uintmax_t size = fs::file_size(database, error);
    if(error || size < pageBytes)
        return false;
    const size_t pages = size / pageBytes;
    static const bool trace = std::getenv("QUARVEL_MODEL_TRACE") != nullptr;
    switch(op.damage)
    {
    case Damage::Pages:
    {
        size_t first = op.page % pages;
        if(op.tablePage)
        {
            std::ifstream in(database, std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            const std::vector<size_t> table = TablePages(bytes.substr(0, pages * pageBytes), pageBytes);
            if(!table.empty())
                first = table[(op.page - tablePageBytes) % table.size()];
            if(trace)
                std::fprintf(stderr, "  %zu pages of tables\n", table.size());
        }
        std::fstream file(database, std::ios::binary | std::ios::in | std::ios::out);
        const size_t count = std::min<size_t>(op.count, pages - first);
        file.seekp(static_cast<std::streamoff>(first * pageBytes));
        const std::string garbage(count * pageBytes, '\xa5');
        file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
        if(trace)
            std::fprintf(stderr, "  pages %zu-%zu of %zu overwritten\n", first + 1, first + count, pages);
        return true;
    }
    case Damage::Truncate:
        fs::resize_file(database, (op.page % pages) * pageBytes, error);
        if(trace)
            std::fprintf(stderr, "  cut to %zu of %zu pages\n", op.page % pages, pages);
        return op.page % pages != 0; // an empty file is no damage: a database without the table
    case Damage::Remove:
        for(const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(database + suffix, error);
        return false;
    case Damage::CommitRecord:
        if(!GarbleCommitRecord(database) && trace)
            std::fprintf(stderr, "  no commit record to garble\n");
        return false;
    default:
        return false;
    }
}

// The set-up of the library by the given way.
void SetUpBy(const DamagedSetUp& op, Input& input, const Fuzz::LibrarySnapshot& before)
{
    Space().Start(op.way == SetUpWay::WholeCheck);
    if(op.way < SetUpWay::BackgroundCheck)
        return;
    Space().library->StartDatabaseCheck();
    if(op.way == SetUpWay::CheckBeside)
        Execute(op.inner, input, *Space().library, before);
    if(op.way == SetUpWay::CheckThenGone)
    {
        // The library goes before the check's first batch, inside a batch or between two.
        ::usleep(op.goneAfter * 1000);
        Space().Stop();
    }
    else
        Space().library->WaitForDatabaseCheck();
}

/** Damages the closed database, then sets the library up (in a child killed before a step, then here): the rows
    are those before, or rebuilt from the files (and, with an operation beside the check, changed by it or not). A
    set-up that checks the whole file follows, so that no damage outlives the operation; at most one file is moved
    aside per damage. */
bool RunDamagedSetUp(const DamagedSetUp& op, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    const bool beside = op.way == SetUpWay::CheckBeside;
    if(!TakeFromBudget(input, 2 * ((beside ? CostOf(op.inner, input) : 0) + input.model.rows.size())))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    Operation rebuild;
    rebuild.kind = Kind::Rebuild;
    // Rebuilt from the files or not; with an operation beside the check, before or after the recovery, or not.
    std::vector<Fuzz::ModelOutcome> outcomes = {Expect(rebuild, input, before), input.model.Unchanged()};
    if(beside)
    {
        const Fuzz::ModelOutcome inner = Expect(op.inner, input, before);
        // After the recovery's rebuild, which numbers the rows anew, the ids a delete or an edit picked name any
        // rows, the members it brings back from the bank and collection files included: each row as it was or as
        // the operation leaves it.
        const Kind kind = op.inner.kind;
        const bool edits = kind == Kind::Rename || (kind == Kind::Tag && !HoldsSeparator(op.inner.tags));
        Fuzz::ModelOutcome anyRows;
        if(kind == Kind::Delete || edits)
        {
            // Each row as it is, and each member of the library's bank and collection files also as its file gives
            // it anew (the rebuild reads the member's row from the file: what only the database held of it is gone).
            std::map<std::string, std::vector<Fuzz::ModelSound>> rebuilt;
            for(const auto& [uuid, sound] : input.model.rows)
                rebuilt[uuid].push_back(sound);
            const auto addMembers = [&](const std::map<uint32_t, std::string>& files,
                                        const std::map<std::string, Fuzz::ModelFileVersion>& versions, bool banks)
            {
                for(const auto& [number, bytes] : files)
                    if(const auto version = versions.find(bytes); version != versions.end())
                        for(size_t index = 0; index < version->second.members.size(); ++index)
                            rebuilt[version->second.members[index].uuid].push_back(
                                banks ? Fuzz::SoundLibraryModel::BankRow(version->second, index)
                                      : Fuzz::SoundLibraryModel::CollectionRow(version->second, index));
            };
            addMembers(input.model.bankFiles, input.model.bankVersions, true);
            addMembers(input.model.collectionFiles, input.model.collectionVersions, false);
            for(const auto& [uuid, sounds] : rebuilt)
                for(const Fuzz::ModelSound& sound : sounds)
                {
                    anyRows.Allow(uuid, sound);
                    if(kind == Kind::Delete)
                    {
                        anyRows.Allow(uuid, std::nullopt);
                        continue;
                    }
                    Fuzz::ModelSound edited = sound;
                    ApplyEdit(op.inner, edited);
                    edited.bytes.reset(); // its object information is rewritten
                    if(kind == Kind::Rename)
                    {
                        edited.body.reset();
                        edited.storedNameFollows = true;
                    }
                    anyRows.Allow(uuid, edited);
                }
        }
        std::vector<Fuzz::ModelOutcome> orders;
        for(const Fuzz::ModelOutcome& recovered : outcomes)
            for(const auto& pair : {std::make_pair(&recovered, &inner), std::make_pair(&inner, &recovered)})
            {
                std::vector<Fuzz::ModelOutcome> both = input.model.Beside(*pair.first, *pair.second, false);
                if(pair.first == &outcomes.front())
                    for(const auto& [uuid, options] : anyRows.choices)
                        both.back().choices[uuid] = options;
                orders.insert(orders.end(), both.begin(), both.end());
            }
        outcomes = std::move(orders);
    }
    const auto userBefore = UserEntriesNow(input);
    const std::set<std::string> movable = beside ? Movable(op.inner, input) : std::set<std::string>();
    const std::string database = Space().library->GetDatabaseFile().toString();
    const size_t asideBefore = MovedAsideCount(database);
    Space().Stop();
    const bool damaged = DamageDatabase(database, op);
    std::optional<ErrorCapture> errors;
    if(op.killAt != 0 || op.recoveryPlace >= 0)
    {
        std::fflush(nullptr);
        errors.emplace(); // the child's recoveries count too
        const pid_t child = ::fork();
        if(child == 0)
        {
            steps = StepState();
            steps.armed = true;
            if(op.recoveryPlace < 0)
                steps.killAt = op.killAt;
            else
                steps.onImportStep = [&op](Orvane::SoundLibrary::ImportStep step)
                {
                    if(step != recoveryPlaces[op.recoveryPlace] || steps.killAt != 0)
                        return;
                    steps.dying = DamagedSetUpKillName(op).substr(9);
                    if(op.killAt == 0)
                        Die();
                    steps.killAt = steps.counted + op.killAt;
                };
            SetUpBy(op, input, before);
            ::_exit(0);
        }
        Space().children.push_back(child);
        int status = 0;
        if(!EndChild(child, childMilliseconds, status))
            Fail("time", "the set-up to be killed neither reached its step nor ended within 20 s");
        CheckChildStatus(status, "killed set-up's child");
        if(op.recoveryPlace >= 0)
            recoveryKillOutcomes[2 * op.recoveryPlace + (WIFSIGNALED(status) ? 1 : 0)]++;
        Space().ClearRegistry();
        Space().Start();
    }
    else
    {
        errors.emplace();
        SetUpBy(op, input, before);
    }
    Space().Stop();
    Space().Start(true);
    // One damage, one recovery: each says so once on standard error.
    const size_t recoveries = CountOf(errors->Text(), "is damaged (");
    const size_t moved = MovedAsideCount(database) - asideBefore;
    if(std::max(moved, recoveries) > (damaged ? 1u : 0u))
        Fail("recovery", std::to_string(recoveries) + " recoveries and " + std::to_string(moved) +
                             " database files moved aside after " + (damaged ? "one damage" : "no damage"));
    CheckAfter(outcomes, input, userBefore, movable);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// A failing call

/** The operation here, its N-th step's call (a rename, link, unlink, remove or sync) failing with the error; then
    set-up, which finishes what waits. The library holds the state before or the state after; an edit that answered
    failure, the state before. */
bool RunFailingCall(const Operation& op, long failAt, int error, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * CostOf(op, input)))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const Fuzz::ModelOutcome after = Expect(op, input, before);
    const auto userBefore = UserEntriesNow(input);
    const std::set<std::string> movable = Movable(op, input);
    Answer answer;
    steps = StepState();
    steps.failAt = failAt;
    steps.failErrno = error;
    steps.armed = true;
    Execute(op, input, *Space().library, before, &answer);
    steps = StepState();
    Space().Stop();
    Space().Start();
    // An edit that committed is done, whatever file waits for the set-up to take its place: it answers success. So
    // one that answered failure left the state before.
    const bool edit = op.kind == Kind::Rename || op.kind == Kind::Tag || op.kind == Kind::Untag ||
                      op.kind == Kind::Metadata || (op.kind == Kind::ObjectInfo && op.single);
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  answered %s\n", answer.ok ? "success" : "failure");
    std::vector<Fuzz::ModelOutcome> outcomes = {input.model.Unchanged()};
    if(!(edit && answer.given && !answer.ok))
        outcomes.push_back(after);
    // ImportFromBuffers takes each buffer in a run of its own: cut short, the buffers before the cut stay.
    for(size_t count = 1; op.kind == Kind::Buffers && count < op.bufferSources.size(); ++count)
    {
        Operation first = op;
        first.bufferSources.erase(first.bufferSources.begin() + static_cast<std::ptrdiff_t>(count),
                                  first.bufferSources.end());
        outcomes.push_back(Expect(first, input, before));
    }
    CheckAfter(outcomes, input, userBefore, movable);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Runs whose files wait: a folder at a new sound's library path

struct BlockedPath
{
    uint32_t user = 2;           // the sound: UserUuid(user), without a row yet
    bool emptyFolder = true;     // a delete's removal may take an empty folder away
    std::vector<uint32_t> steps; // each: 0-3 import version N as a buffer, 4 delete by row id, 5 the folder goes
};

// The counts of steps a byte chooses: bytes past the end read 0, and make several runs wait.
const uint32_t blockedStepCounts[] = {3, 2, 1, 4};

/** A folder stands at the library path of a sound that has no row; its versions are imported as buffers and it is
    deleted by its row id while it waits (each run commits, its file waits for a later set-up), the folder goes
    (removed by the harness unless a delete took it), and the library is set up again. The sound ends as the last
    committed run left it, its file the bytes of that run's version: no later run's file overwritten, no deleted
    sound back. */
bool RunBlockedPath(const BlockedPath& op, Input& input)
{
    const std::string uuid = UuidText(UserUuid(op.user));
    if(input.model.rows.count(uuid) != 0)
        return true; // it has a row, and its file stands where the folder would
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * (20 + input.model.rows.size())))
        return false;
    const auto userBefore = UserEntriesNow(input);
    Orvane::SoundLibrary& library = *Space().library;
    const std::string path = library.GetFilePathForUuid(UserUuid(op.user)).toString();
    std::error_code error;
    fs::remove_all(path, error);
    fs::create_directories(path, error);
    if(!op.emptyFolder)
        WriteBytes(path + "/kept", "a user's file");
    std::optional<Fuzz::ModelSound> last; // the sound as the last committed run left it
    const auto rowOf = [&]
    {
        std::vector<int64_t> ids;
        library.GetRowIdsForUuids({UserUuid(op.user)}, ids);
        return ids;
    };
    uint32_t takes[4] = {};
    std::vector<std::pair<std::string, std::string>> versionsWaiting; // the earlier committed versions' bytes
    for(const uint32_t& step : op.steps)
    {
        if(step < 4)
        {
            static const char* const names[] = {"First", "Second", "Third", "Fourth"};
            // A version imported again is a take of its own: its stored message tells it from the one before.
            const std::string body =
                names[step] + (takes[step]++ == 0 ? std::string() : " " + std::to_string(takes[step]));
            VelkProtocolMessage::ObjectInfo info;
            info.set_uuid(Fuzz::UuidBytes(UserUuid(op.user)));
            info.set_name(names[step]);
            info.add_tag("warm");
            Fuzz::ModelSound sound;
            sound.type = PayloadDataType("Program");
            sound.name = names[step];
            sound.tags = {"warm"};
            sound.bytes = Fuzz::StoredObjectWithInfo("Program", info, body);
            // At its commit, before its placement, the earlier version's file may still wait beside its own: a
            // read (on a thread of its own, as a reader's) must take the latest.
            std::optional<CommittedRead> atCommit;
            steps.onImportStep = [&](Orvane::SoundLibrary::ImportStep told)
            {
                if(told == Orvane::SoundLibrary::ImportStep::Committed && !atCommit)
                    std::thread([&] { atCommit = ReadCommittedFile(library, UserUuid(op.user)); }).join();
            };
            Orvane::SoundLibraryBase::ImportResult result;
            const bool imported =
                library.ImportFromBuffer(*sound.bytes, Orvane::SoundLibraryBase::ImportOption(), result);
            steps.onImportStep = nullptr;
            if(imported && atCommit && !(atCommit->found && atCommit->bytes == *sound.bytes))
            {
                std::string found = atCommit->cannotTell ? "the library could not tell"
                                    : !atCommit->found   ? "no file"
                                                         : "another file";
                for(const auto& [name, bytes] : versionsWaiting)
                    if(atCommit->found && atCommit->bytes == bytes)
                        found = "the file of an earlier version ('" + name + "')";
                if(last && atCommit->found && atCommit->bytes == *last->bytes)
                    found = "the file of the version before ('" + last->name + "')";
                Fail("reads", "the sound " + uuid + " read through the committed-file lookup at the commit of step " +
                                  std::to_string(&step - op.steps.data() + 1) + " gave " + found +
                                  ", not the version it committed, '" + sound.name + "'");
            }
            if(imported)
            {
                if(last)
                    versionsWaiting.emplace_back(last->name, *last->bytes);
                last = sound;
            }
        }
        else if(step == 4 && rowOf().size() == 1 && rowOf()[0] != 0)
            library.DeleteSounds(rowOf(), 1); // false also when the row is gone and its file waits
        else if(step == 5)
            fs::remove_all(path, error);
        if(rowOf().empty() || rowOf()[0] == 0)
            last.reset();
        // Read through the committed-file lookup, the sound is the last committed version: of the files that wait
        // for its path, the latest run's.
        if(!last)
            continue;
        const CommittedRead file = ReadCommittedFile(library, UserUuid(op.user));
        if(file.found && file.bytes == *last->bytes)
            continue;
        std::string found = file.cannotTell ? "the library could not tell" : !file.found ? "no file" : "another file";
        for(const auto& [name, bytes] : versionsWaiting)
            if(file.found && file.bytes == bytes)
                found = "the file of an earlier version ('" + name + "')";
        Fail("reads", "the sound " + uuid + " read through the committed-file lookup after step " +
                          std::to_string(&step - op.steps.data() + 1) + " gave " + found +
                          ", not its last committed version '" + last->name + "'");
    }
    // Whatever a delete left of the folder goes: the next set-up places what waits.
    if(fs::is_directory(fs::symlink_status(path, error)))
        fs::remove_all(path, error);
    Space().Stop();
    Space().Start();
    Fuzz::ModelOutcome outcome;
    outcome.Allow(uuid, last);
    CheckAfter({outcome}, input, userBefore, {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// A committed run's journal garbled while its files wait

enum class Garble
{
    RandomBytes,
    Empty,
    CutShort,
    Folder
};
const char* const garbleNames[] = {"random bytes", "an empty file", "cut short", "a folder"};

/** The operation here; at its commit its journal is replaced (by random bytes, an empty file, its first half or a
    folder) while a thread of this process reads every row and each user's sound's file through the committed-file
    lookup; then the journal is put back and the run goes on. A file read must be the one the run leaves, or, for a
    path the run changes, none ("cannot tell"): never the older file (check `garbled`). */
bool RunGarbledJournal(const Operation& op, Garble garble, Input& input)
{
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const std::set<std::string> journalsBefore = ImportJournals();
    std::map<std::string, CommittedRead> seen; // by UUID
    std::set<std::string> stagedBeside;        // the UUIDs with a file of the run staged beside their path
    std::string garbled;                       // the journal replaced
    // A first half that still reads as a journal (its torn last record dropped, as a kill while it was appended
    // leaves one) names only the library paths of its whole records.
    bool cutReads = false;
    std::set<std::string> cutNames;
    int commits = 0;
    steps = StepState();
    steps.onImportStep = [&](Orvane::SoundLibrary::ImportStep step)
    {
        if(step != Orvane::SoundLibrary::ImportStep::Committed || commits++ > 0)
            return;
        for(const std::string& journal : ImportJournals())
            if(journalsBefore.count(journal) == 0)
                garbled = journal;
        if(garbled.empty())
            return;
        const std::string aside = Space().Outside() + "-journal-aside";
        std::error_code error;
        const std::string bytes = FileBytes(garbled);
        fs::rename(garbled, aside, error);
        if(error)
        {
            garbled.clear();
            return;
        }
        if(garble == Garble::Folder)
            fs::create_directory(garbled, error);
        else if(garble == Garble::RandomBytes)
        {
            std::string noise(std::max<size_t>(bytes.size(), 64), '\0');
            uint32_t state = static_cast<uint32_t>(bytes.size()) * 2654435761u + 1;
            for(char& byte : noise)
            {
                state = state * 1664525u + 1013904223u;
                byte = static_cast<char>(state >> 24);
            }
            WriteBytes(garbled, noise);
        }
        else
            WriteBytes(garbled, garble == Garble::Empty ? std::string() : bytes.substr(0, bytes.size() / 2));
        Orvane::ImportJournal::Contents cut;
        cutReads = garble == Garble::CutShort && Orvane::ImportJournal::ReadFile(garbled, cut);
        for(const Orvane::ImportJournal::Entry& entry : cut.entries)
            cutNames.insert(entry.target);
        Orvane::SoundLibrary* library = Space().library;
        const std::string run = RunOfJournal(garbled);
        std::thread reader(
            [&seen, &stagedBeside, &run, library]
            {
                Orvane::SparseSet<int64_t> all;
                all.AddRange({everyRowFrom, int64_t(1) << 62});
                google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
                if(!library->ReadRecords(all, records))
                    return;
                for(const Orvane::SoundDatabase::Record& record : records)
                    if(HasOwnLibraryFile(*library, record))
                    {
                        Poco::UUID uuid;
                        Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
                        seen[UuidText(uuid)] = ReadCommittedFile(*library, uuid);
                        const fs::path path = library->GetFilePathForUuid(uuid).toString();
                        const std::string prefix = "." + path.filename().string() + ".import-" + run + "-";
                        std::error_code listed;
                        for(fs::directory_iterator entry(path.parent_path(), listed);
                            !listed && entry != fs::directory_iterator(); entry.increment(listed))
                            if(entry->path().filename().string().rfind(prefix, 0) == 0)
                                stagedBeside.insert(UuidText(uuid));
                    }
            });
        reader.join();
        fs::remove_all(garbled, error);
        fs::rename(aside, garbled, error);
        if(error)
            Fail("consistency", "the journal " + garbled + " cannot be put back: " + error.message());
    };
    const bool ran = RunHere(op, input);
    steps = StepState();
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %d commits; %s; %zu files read through the lookup\n", commits,
                     garbled.empty() ? "no journal of the run garbled"
                                     : ("its journal " + fs::path(garbled).filename().string() + " made " +
                                        garbleNames[static_cast<int>(garble)])
                                           .c_str(),
                     seen.size());
    // A run of several commits is read at its first: later ones change files the check would take as its own.
    if(!ran || garbled.empty() || commits != 1)
        return ran;
    const Fuzz::LibrarySnapshot after = LibraryNow(input);
    for(const auto& [uuid, file] : seen)
    {
        const auto now = after.rows.find(uuid);
        if(now == after.rows.end() || !now->second.hasOwnFile || (file.found && file.bytes == now->second.fileBytes))
            continue;
        const auto was = before.rows.find(uuid);
        const bool older = was != before.rows.end() && was->second.hasOwnFile;
        const bool runs = !older || was->second.fileBytes != now->second.fileBytes; // a path the run changed
        // A file the run staged for the path, even with the bytes it had, is one the library cannot tell apart.
        if(!file.found && (runs || (file.cannotTell && stagedBeside.count(uuid) != 0)))
            continue; // the library cannot tell
        // No crash cuts a committed run's journal (synced before its commit); cut where a kill could have torn it,
        // it reads as a journal that does not name this path, whose file is then the one before the run.
        if(cutReads && older && file.found && file.bytes == was->second.fileBytes &&
           cutNames.count(Space().library->GetFilePathForUuid(Poco::UUID(uuid)).toString()) == 0)
            continue;
        const std::string what = "the sound " + uuid + " read through the committed-file lookup at the run's commit, " +
                                 "its journal made " + garbleNames[static_cast<int>(garble)] + ", gave ";
        if(!file.found)
            Fail("reads",
                 what + (file.cannotTell ? "\"cannot tell\"" : "no file") + " for a path the run leaves as it was");
        else if(runs && older && file.bytes == was->second.fileBytes)
            Fail("garbled", what + "the older file, from before the run");
        else
            Fail(runs ? "garbled" : "reads", what + "a file that is not the committed one");
    }
    return ran;
}

// ---------------------------------------------------------------------------------------------------------------
// Something at the lock's path that cannot serve as the lock

enum class LockObstacle
{
    None,
    Folder,
    Link, // to the database file
    Fifo  // a file that is not a regular one (the harness runs as root, which opens a read-only file for writing)
};
const char* const lockObstacleNames[] = {"nothing", "a folder", "a symbolic link", "a FIFO"};

/** A set-up with the obstacle at the lock's path answers false and names the lock on standard error, changing
    nothing; once the obstacle goes, set-up runs again. */
bool SetUpPastLockObstacle(LockObstacle obstacle, Input& input)
{
    Operation setUp;
    setUp.kind = Kind::SetUp;
    return RunToBeforeOrAfter(
        setUp, input,
        [&](const Fuzz::LibrarySnapshot&)
        {
            const std::string lock = LockPath();
            const std::string what = std::string(lockObstacleNames[static_cast<int>(obstacle)]) + " at the lock's path";
            Space().Stop();
            RemoveEverything(lock);
            std::error_code error;
            if(obstacle == LockObstacle::Folder)
                fs::create_directory(lock, error);
            else if(obstacle == LockObstacle::Link)
                fs::create_symlink("SoundDatabase.db", lock, error);
            else if(::mkfifo(lock.c_str(), 0600) != 0)
                error.assign(errno, std::generic_category());
            if(error)
            {
                std::fprintf(stderr, "cannot put %s: %s\n", what.c_str(), error.message().c_str());
                RemoveEverything(lock);
                Space().Start();
                return;
            }
            bool answered = false;
            std::string said;
            {
                ErrorCapture capture;
                Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Space().LibraryRoot() + "/"));
                Space().library = Orvane::SoundLibrary::GetInstance();
                answered = Space().library->SetUp();
                said = capture.Text();
            }
            if(answered)
                Fail("answer", "set-up answered true with " + what);
            else if(said.find(lock) == std::string::npos)
                Fail("answer", "set-up answered false with " + what + " without naming the lock on standard error");
            Space().Stop();
            RemoveEverything(lock);
            Space().Start();
        });
}

// ---------------------------------------------------------------------------------------------------------------
// Decoding

const Kind secondHere[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Tag, Kind::Rename, Kind::Delete, Kind::Rebuild};
const Kind secondThere[] = {Kind::SetUp, Kind::Rebuild, Kind::ImportFolder, Kind::Delete};
const Kind edits[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Buffer, Kind::Rename,    Kind::Tag,
                      Kind::Untag,        Kind::Metadata,   Kind::Delete, Kind::Duplicate, Kind::Rebuild};

bool Allowed(Kind kind)
{
    return OperationAllowed(kindNames[static_cast<int>(kind)]);
}

/** Reads and runs one operation of this file (its opcode read); false when the input's budget is spent. */
bool RunStateOperation(Reader& in, Input& input, const std::string& label, size_t start,
                       const std::function<void(const std::string&)>& keep)
{
    const uint32_t choice = in.Byte();
    const auto kind = choice >= garbledJournalBytes ? StateKind::GarbledJournal : static_cast<StateKind>(choice % 6);
    if(!OperationAllowed(stateNames[static_cast<int>(kind)]))
        return true;
    currentOperation = label + " (" + stateNames[static_cast<int>(kind)] + ")";
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "%s\n", currentOperation.c_str());
    switch(kind)
    {
    case StateKind::ReadAtCommit:
    {
        const Kind inner = edits[in.Below(9)];
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)];
        keep(in.Span(start, in.Position()));
        return RunReadAtCommit(op, input);
    }
    case StateKind::LockReplaced:
    {
        const Kind here = secondHere[in.Below(6)];
        const Kind there = secondThere[in.Below(4)];
        const uint32_t pause = in.Byte();
        const auto place = static_cast<PausePlace>(pause % 4);
        // A few steps after the commit are the placements of a few files; the others count up to 32.
        const long pauseAt = 1 + (pause / 4) % (place == PausePlace::Placing ? 4 : 32);
        // The lock replaced (modulo 3), then an obstacle at its path before a set-up here.
        const uint32_t how = in.Below(12);
        const auto obstacle = static_cast<LockObstacle>(how / 3);
        const Operation op = ReadOperation(in, here, input);
        const Operation second = ReadOperation(in, there, input);
        if(!Allowed(here) || !Allowed(there))
            return true;
        static const char* const places[] = {"", " at its commit", " after its commit",
                                             " after its placements are synced"};
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(here)] + " paused" +
                            (place == PausePlace::Commit ? std::string() : " at step " + std::to_string(pauseAt)) +
                            places[static_cast<int>(place)] + " for " + kindNames[static_cast<int>(there)] + ", then " +
                            lockObstacleNames[static_cast<int>(obstacle)] + " at the lock's path";
        keep(in.Span(start, in.Position()));
        return RunLockReplaced(op, second, place, pauseAt, how % 3, input) &&
               (obstacle == LockObstacle::None || SetUpPastLockObstacle(obstacle, input));
    }
    case StateKind::DamagedSetUp:
    {
        DamagedSetUp op;
        op.damage = static_cast<Damage>(in.Below(4));
        op.page = in.Byte();
        op.tablePage = op.damage == Damage::Pages && op.page >= tablePageBytes && op.page < tablePageBytesEnd;
        const uint8_t count = in.Byte();
        op.count = 1 + count % 3;
        op.way = static_cast<SetUpWay>(in.Below(5));
        const uint32_t kill = in.Byte();
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "  damage %d, page byte %u, count byte %u, way %d, kill byte %u\n",
                         static_cast<int>(op.damage), op.page, count, static_cast<int>(op.way), kill);
        // From 224 (steps 33-64 read a third time before, which no kept input used): a place of the recovery, and
        // 0-7 steps after it.
        if(kill >= recoveryKillBytes)
        {
            op.recoveryPlace = static_cast<int>((kill - recoveryKillBytes) % 4);
            op.killAt = (kill - recoveryKillBytes) / 4;
        }
        else
            op.killAt = kill < 64 ? 0 : 1 + kill % 64;
        op.goneAfter = kill % 32;
        const Kind inner = secondHere[in.Below(6)];
        if(op.way == SetUpWay::CheckBeside)
        {
            op.inner = ReadOperation(in, inner, input);
            if(!Allowed(inner))
                return true;
        }
        currentOperation += " (damage " + std::to_string(static_cast<int>(op.damage)) + " at page " +
                            std::to_string(op.page) + (op.tablePage ? " of the tables' pages" : "") + ", set-up way " +
                            std::to_string(static_cast<int>(op.way)) + DamagedSetUpKillName(op) + ")";
        keep(in.Span(start, in.Position()));
        return RunDamagedSetUp(op, input);
    }
    case StateKind::FailingCall:
    {
        const Kind inner = edits[in.Below(10)];
        const long failAt = 1 + in.Byte() % 48;
        static const int errors[] = {ENOSPC, EIO, EACCES};
        const int error = errors[in.Below(3)];
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + ", step " +
                            std::to_string(failAt) + " failing with " + std::strerror(error);
        keep(in.Span(start, in.Position()));
        return RunFailingCall(op, failAt, error, input);
    }
    case StateKind::BlockedPath:
    {
        BlockedPath op;
        op.user = 2 + in.Below(4);
        op.emptyFolder = in.Below(2) == 0;
        // The first step is a version: a delete or the folder's removal before any has nothing to act on. The others
        // take their byte modulo 8 (6 and 7 versions 3 and 4), so that a byte repeated, as libFuzzer inserts them,
        // is not the removal at every step as it is this operation's choice (5 modulo 6).
        const uint32_t count = blockedStepCounts[in.Below(4)];
        for(uint32_t k = 0; k < count; ++k)
        {
            const uint32_t step = in.Below(k == 0 ? 4 : 8);
            op.steps.push_back(step < 6 ? step : step - 4);
        }
        keep(in.Span(start, in.Position()));
        return RunBlockedPath(op, input);
    }
    case StateKind::GarbledJournal:
    {
        static const Kind writes[] = {Kind::Buffer,   Kind::Rename,     Kind::Tag,      Kind::Untag,
                                      Kind::Metadata, Kind::ImportFile, Kind::Duplicate};
        const Kind inner = writes[in.Below(7)];
        const auto garble = static_cast<Garble>(in.Below(4));
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + ", its journal made " +
                            garbleNames[static_cast<int>(garble)] + " at its commit";
        keep(in.Span(start, in.Position()));
        return RunGarbledJournal(op, garble, input);
    }
    case StateKind::SmallBatches:
    {
        // Folder imports from now on sync their staged files every few files or bytes.
        batchFiles = 1 + in.Below(4);
        batchBytes = 1024u << in.Below(8);
        keep(in.Span(start, in.Position()));
        Space().library->SetImportBatchLimits(batchFiles, batchBytes);
        return true;
    }
    default:
        return true;
    }
}
} // namespace
