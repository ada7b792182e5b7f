// The operations of SoundLibraryModelCalls.h that damage what a run or the library left: a duplicate killed between
// its commit and its journal's mark before the database is damaged, a power loss that keeps of each file only what
// its last sync covered, and a committed sound's file changed behind the library's back. Built on
// SoundLibraryModelStates.h, whose runners and damages it uses.

#pragma once

#include "SoundLibraryModelStates.h"

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// A duplicate killed between its commit and its journal's mark, then the database damaged

/** Removes every run's record from the database's table of committed runs, the rest of the database kept: a commit
    whose record is lost with its rows kept, as a damaged database that kept the sound rows could be. */
void RemoveCommitRecords(const std::string& path)
{
    sqlite3* database = nullptr;
    char* error = nullptr;
    if(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
       sqlite3_exec(database, "DELETE FROM ImportCommit", nullptr, nullptr, &error) != SQLITE_OK)
        std::fprintf(stderr, "cannot remove the commit records of %s: %s\n", path.c_str(),
                     error != nullptr ? error : sqlite3_errmsg(database));
    else if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %d commit records removed\n", sqlite3_changes(database));
    sqlite3_free(error);
    sqlite3_close(database);
}

/** A duplicate (or an edit of rows: a rename, tag, untag or metadata edit) in a child killed at its commit or a few
   steps after it (before its journal's mark), the closed database then damaged (pages overwritten, cut short or
   removed) before the set-up here: the rows are rebuilt from the files, or kept, and every copy the run committed is a
   row with its file, whatever the journal says. With recordsLost, the database is not damaged: only its record of the
   run's commit is removed, so neither the record nor the journal's mark tells of the commit while the copies' rows
   stand. With a linkedUuid, the folder of that sound's path is a link (to itself moved aside) while the set-up
   rebuilds, so that the run's new sound cannot take its place then and the run is left for later; the folder is
   back before the set-up after it, which resolves the run once the rebuild has ended. */
bool RunDamagedAfterDuplicate(const Operation& op, const KillPoint& kill, const DamagedSetUp& damage, Input& input,
                              bool recordsLost = false, const std::string& linkedUuid = std::string())
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * (CostOf(op, input) + input.model.rows.size())))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    Fuzz::ModelOutcome copied = Expect(op, input, before);
    copied.membersFromFiles = !recordsLost; // a database kept whole is not rebuilt
    // An edit's new versions whose commit the lost database cannot tell are set aside, and those already in their
    // places stay: each row the edit changes is as it was or as the edit leaves it.
    if(op.kind != Kind::Duplicate)
        for(auto& [uuid, options] : copied.choices)
            if(const auto was = input.model.rows.find(uuid); was != input.model.rows.end())
                options.push_back(was->second);
    Fuzz::ModelOutcome rebuilt;
    rebuilt.membersFromFiles = !recordsLost;
    const auto userBefore = UserEntriesNow(input);
    const std::string database = Space().library->GetDatabaseFile().toString();
    Space().Stop();
    const bool throughLink = ThroughLink(kill.step);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        Space().Start(false, throughLink);
        ArmKill(kill);
        Execute(op, input, *Space().library, before);
        ::_exit(0);
    }
    Space().children.push_back(child);
    int status = 0;
    if(!EndChild(child, childMilliseconds, status))
        Fail("time", std::string("the ") + kindNames[static_cast<int>(op.kind)] +
                         " to be killed neither reached its commit nor ended within 20 s");
    CheckChildStatus(status, "killed run's child");
    const bool died = WIFSIGNALED(status);
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  the child %s\n", died ? "died after its commit" : "ended first");
    if(recordsLost)
        RemoveCommitRecords(database);
    else
        DamageDatabase(database, damage);
    Space().ClearRegistry();
    fs::path linked;
    if(!linkedUuid.empty())
        steps.onImportStep = [&](Orvane::SoundLibrary::ImportStep step)
        {
            if(step != Orvane::SoundLibrary::ImportStep::RebuildTableMade || !linked.empty())
                return;
            const fs::path folder =
                fs::path(Space().library->GetFilePathForUuid(UuidOf(linkedUuid)).toString()).parent_path();
            std::error_code error;
            fs::create_directories(folder, error);
            fs::rename(folder, folder.string() + ".aside", error);
            if(!error)
                fs::create_directory_symlink(folder.string() + ".aside", folder, error);
            linked = folder;
            if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
                std::fprintf(stderr, "  %s is a link while the set-up rebuilds%s\n", folder.string().c_str(),
                             error ? (": " + error.message()).c_str() : "");
        };
    Space().Start();
    if(!linkedUuid.empty())
        steps.onImportStep = nullptr;
    Space().Stop();
    if(!linked.empty())
    {
        std::error_code error;
        fs::remove(linked, error);
        fs::rename(linked.string() + ".aside", linked, error);
    }
    Space().Start(true);
    // Killed at or after its commit, the run committed: its copies stay. A run that ended may have copied nothing.
    // A damage the set-up does not meet (a free page overwritten) rebuilds nothing: the rows of banks and
    // collections stay as they were.
    Fuzz::ModelOutcome copiedKept = copied;
    copiedKept.membersFromFiles = false;
    if(died)
        CheckAfter({copied, copiedKept}, input, userBefore, {});
    else
        CheckAfter({copied, copiedKept, rebuilt, input.model.Unchanged()}, input, userBefore, {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// A power loss: each file keeps what its last sync covered

// The length of each file as its last sync left it, in memory that the killed children share with this process:
// while recordSyncs, each fsync and fdatasync notes its file, and a syncfs every file of the library.
struct SyncedFile
{
    dev_t device;
    ino_t inode;
    off_t size;
};
constexpr unsigned MaxSyncedFiles = 4096;
struct SyncRecord
{
    unsigned count;
    SyncedFile files[MaxSyncedFiles];
};
SyncRecord* SyncedFiles()
{
    static SyncRecord* const record = []
    {
        void* memory = ::mmap(nullptr, sizeof(SyncRecord), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : static_cast<SyncRecord*>(memory);
    }();
    return record;
}
bool recordSyncs = false;

void NoteSynced(const struct stat& status)
{
    SyncRecord* record = SyncedFiles();
    if(record == nullptr || !S_ISREG(status.st_mode))
        return;
    for(unsigned k = 0; k < std::min(record->count, MaxSyncedFiles); ++k)
        if(record->files[k].device == status.st_dev && record->files[k].inode == status.st_ino)
        {
            record->files[k].size = status.st_size;
            return;
        }
    if(record->count < MaxSyncedFiles)
        record->files[record->count++] = {status.st_dev, status.st_ino, status.st_size};
}

void NoteSync(int fd)
{
    struct stat status;
    if(recordSyncs && ::fstat(fd, &status) == 0)
        NoteSynced(status);
}

void NoteSyncAll()
{
    if(!recordSyncs)
        return;
    std::error_code error;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
    {
        struct stat status;
        if(::lstat(it->path().c_str(), &status) == 0)
            NoteSynced(status);
    }
}

/** The files (device and inode) there were before the run, which a power loss does not take. */
std::set<std::pair<dev_t, ino_t>> FilesOfTheInput()
{
    std::set<std::pair<dev_t, ino_t>> files;
    std::error_code error;
    for(fs::recursive_directory_iterator it(fs::path(Space().LibraryRoot()).parent_path(), error), end;
        !error && it != end; it.increment(error))
    {
        struct stat status;
        if(::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode))
            files.emplace(status.st_dev, status.st_ino);
    }
    return files;
}

/** Cuts the library's files (its database's and lock's aside: SQLite keeps its own) to what their last sync covered,
   and removes those the run made and never synced. What it did, for the trace. */
std::string CutToSynced(const std::set<std::pair<dev_t, ino_t>>& before)
{
    const SyncRecord* record = SyncedFiles();
    std::string done;
    std::error_code error;
    std::vector<std::string> unsynced;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
    {
        struct stat status;
        if(it->path().parent_path() == InternalFolder() || ::lstat(it->path().c_str(), &status) != 0 ||
           !S_ISREG(status.st_mode))
            continue;
        const SyncedFile* synced = nullptr;
        for(unsigned k = 0; record != nullptr && k < std::min<unsigned>(record->count, MaxSyncedFiles); ++k)
            if(record->files[k].device == status.st_dev && record->files[k].inode == status.st_ino)
                synced = &record->files[k];
        const std::string name = it->path().filename().string();
        if(synced != nullptr && synced->size < status.st_size)
        {
            ::truncate(it->path().c_str(), synced->size);
            done += " " + name + " cut to " + std::to_string(synced->size) + " of " + std::to_string(status.st_size);
        }
        else if(synced == nullptr && before.count({status.st_dev, status.st_ino}) == 0)
            unsynced.push_back(it->path().string());
    }
    for(const std::string& path : unsynced)
    {
        ::unlink(path.c_str());
        done += " " + fs::path(path).filename().string() + " never synced, gone";
    }
    return done.empty() ? "nothing lost" : done.substr(1);
}

/** The operation in a child whose power goes before its N-th step: before set-up here, each of the library's files
    keeps what its last sync (fsync, fdatasync, syncfs) covered, and a file the run made but never synced is gone.
    The state before or after, no source lost. */
bool RunPowerLoss(const Operation& op, long step, Input& input, bool* died = nullptr)
{
    const std::set<std::pair<dev_t, ino_t>> before = FilesOfTheInput();
    SyncRecord* record = SyncedFiles();
    if(record == nullptr)
        return true;
    record->count = 0;
    recordSyncs = true;
    const bool ran = RunKilled(
        op, {KillPlace::Step, step}, input,
        [&]
        {
            recordSyncs = false;
            const std::string lost = CutToSynced(before);
            if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
                std::fprintf(stderr, "  power lost: %s\n", lost.c_str());
        },
        died);
    recordSyncs = false;
    return ran;
}

/** The power lost before the run's first step, then (while each loss left the library as it was) before its
    second, and so on, until a loss leaves it changed or the run ends first, as RunKilledAtEachStep kills. */
bool RunPowerLossAtEachStep(const Operation& op, Input& input)
{
    const Fuzz::SoundLibraryModel previous = input.model;
    for(long step = 1; step <= 48; ++step)
    {
        bool died = false;
        if(!RunPowerLoss(op, step, input, &died))
            return false;
        if(!died || !input.checkedLibrary || !previous.Compare(previous.Unchanged(), *input.checkedLibrary).empty())
            break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// A committed sound's file changed behind the library's back

enum class Tamper
{
    Cut,      // to a length short of its own, past its first half
    Extend,   // by a tail
    Overwrite // 8 bytes of its first 16, its length kept
};
const char* const tamperNames[] = {"cut short", "extended", "overwritten"};

/** One user's sound's library file (the pick-th) cut, extended or overwritten behind the library's back; then the
    sound is read (ReadRecordWithFile), exported, renamed and duplicated. A file whose length changed is refused by
    each, and each says so naming the file; an overwritten one is read and exported as it now is, or refused naming
    it. The file is then put back: the rows and files are as before. */
bool RunTamperedFile(uint32_t pick, Tamper how, uint32_t at, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 4 * (20 + input.model.rows.size())))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    std::vector<std::pair<std::string, const Fuzz::LibraryRow*>> owned;
    for(const auto& [text, row] : before.rows)
        if(row.row.owner == Fuzz::ModelOwner::User && row.hasOwnFile && !row.fileBytes.empty())
            owned.emplace_back(text, &row);
    if(owned.empty())
        return true;
    const Fuzz::LibraryRow& chosen = *owned[pick % owned.size()].second;
    const Poco::UUID uuid(owned[pick % owned.size()].first);
    Orvane::SoundLibrary& library = *Space().library;
    const std::string path = library.GetFilePathForUuid(uuid).toString();
    const std::string original = chosen.fileBytes;
    std::string changed = original;
    switch(how)
    {
    case Tamper::Cut:
        // Past its first half, so that what is left holds the header that declares its length.
        changed.resize(original.size() / 2 + at % (original.size() - original.size() / 2));
        break;
    case Tamper::Extend:
        changed += std::string(1 + at % 4096, static_cast<char>(at >> 12));
        break;
    case Tamper::Overwrite:
        changed.replace(at % std::min<size_t>(16, original.size()), 8, "\xa5\xa5\xa5\xa5\xa5\xa5\xa5\xa5");
        changed.resize(original.size());
        break;
    }
    const bool lengthChanged = changed.size() != original.size();
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %s (row %lld) %s: %zu bytes, was %zu\n", path.c_str(),
                     static_cast<long long>(chosen.rowId), tamperNames[static_cast<int>(how)], changed.size(),
                     original.size());
    const auto userBefore = UserEntriesNow(input);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(changed.data(), static_cast<std::streamsize>(changed.size()));
    }
    const int64_t row = chosen.rowId;
    // Each call: whether it refused, and what it said.
    const auto call = [&](const char* what, const std::function<bool()>& refused)
    {
        ErrorCapture errors;
        const bool wasRefused = refused();
        const std::string said = errors.Text();
        const bool named = said.find(path) != std::string::npos;
        if(lengthChanged && !wasRefused)
            Fail("answer", std::string(what) + " of row " + std::to_string(row) + " whose file '" + path + "' was " +
                               tamperNames[static_cast<int>(how)] + " (" + std::to_string(changed.size()) +
                               " bytes, was " + std::to_string(original.size()) + ") was not refused");
        if(wasRefused && !named)
            Fail("answer", std::string(what) + " of row " + std::to_string(row) + " whose file was " +
                               tamperNames[static_cast<int>(how)] + " was refused without naming '" + path +
                               "': " + said);
    };
    call("the read",
         [&]
         {
             Orvane::SoundDatabase::Record record;
             std::string bytes;
             bool fileFound = false;
             const bool read = library.ReadRecordWithFile(row, record, bytes, fileFound);
             if(read && fileFound && bytes != changed)
                 Fail("reads", "the read of row " + std::to_string(row) + " gave " + std::to_string(bytes.size()) +
                                   " bytes that its file '" + path + "' does not hold");
             return !read || !fileFound;
         });
    call("the export",
         [&]
         {
             std::string exported;
             return !library.ExportToBuffer(row, &exported, false);
         });
    if(lengthChanged)
    {
        call("the rename",
             [&]
             {
                 Orvane::SoundDatabase::Record example;
                 example.mutable_info()->set_name("Tampered");
                 Orvane::SparseSet<int64_t> rows;
                 rows.AddRange({row, row + 1});
                 return !library.UpdateMetadata(rows, {VelkProtocolMessage::SoundDatabase::COLUMN_NAME}, example);
             });
        call("the duplicate",
             [&]
             {
                 Orvane::SoundLibraryBase::DuplicateOption option;
                 option.context = Space().GetContext();
                 Orvane::SoundLibraryBase::DuplicateResult copies;
                 library.DuplicateSounds({row}, option, copies, 1);
                 return std::none_of(copies.result_id.begin(), copies.result_id.end(),
                                     [](int64_t id) { return id != 0; });
             });
    }
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(original.data(), static_cast<std::streamsize>(original.size()));
    }
    CheckAfter({input.model.Unchanged()}, input, userBefore, {});
    return true;
}
// ---------------------------------------------------------------------------------------------------------------
// A read paused between its listing and its open while a later version takes the place of a waiting one

// Set on the thread of RunPausedRead's read, whose first listing waits.
thread_local bool pausedReader = false;

struct PausedRead
{
    uint32_t user = 2; // the sound: UserUuid(user), without a row yet
    long listAt = 1;   // the step of the third version's run at which the read lists the waiting runs
    long openAt = 2;   // the later step at which it opens the sound's file
};

/** A sound without a row is imported as a buffer ("First", placed), then again ("Second") while its library file
    cannot be replaced (as an immutable one): that run commits and its file waits. A third version is imported while
    the file still cannot be replaced until that run's commit; at its listAt-th step a thread of this process reads
    the sound (ExportToBuffer), which lists the waiting runs and then waits while the run goes on to its openAt-th
    step, where the read opens the file and ends (the run waits for it, up to 60 s). The read gives the version
    committed when it listed or a later one, never an older file; after set-up the sound is the last committed
    version. */
bool RunPausedRead(const PausedRead& op, Input& input)
{
    const Poco::UUID sound = UserUuid(op.user);
    const std::string uuid = UuidText(sound);
    if(input.model.rows.count(uuid) != 0)
        return true; // the versions below are of a sound without a row
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 3 * (20 + input.model.rows.size())))
        return false;
    const auto userBefore = UserEntriesNow(input);
    Orvane::SoundLibrary& library = *Space().library;
    static const char* const names[] = {"First", "Second", "Third"};
    std::vector<Fuzz::ModelSound> versions;
    for(const char* name : names)
    {
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(Fuzz::UuidBytes(sound));
        info.set_name(name);
        info.add_tag("warm");
        Fuzz::ModelSound version;
        version.type = PayloadDataType("Program");
        version.name = name;
        version.tags = {"warm"};
        version.bytes = Fuzz::StoredObjectWithInfo("Program", info, std::string(name) + " take");
        versions.push_back(version);
    }
    const bool trace = std::getenv("QUARVEL_MODEL_TRACE") != nullptr;
    std::optional<Fuzz::ModelSound> last; // the last committed version
    bool committed = false;
    bool third = false;
    long committedAtStep = 0; // the step count at the third version's commit
    const auto onStep = [&](Orvane::SoundLibrary::ImportStep told)
    {
        if(told != Orvane::SoundLibrary::ImportStep::Committed)
            return;
        committed = true;
        if(third)
            committedAtStep = steps.counted;
        if(third)
            replacingRefused = false; // from the third version's commit on, its placement may take the file's place
    };
    const auto import = [&](size_t k)
    {
        committed = false;
        steps.onImportStep = onStep;
        Orvane::SoundLibraryBase::ImportResult result;
        library.ImportFromBuffer(*versions[k].bytes, Orvane::SoundLibraryBase::ImportOption(), result);
        if(committed)
            last = versions[k];
    };
    import(0);
    replacingRefused = true;
    replacingRefusals = 0;
    import(1);
    replacingRefused = true;
    const std::optional<Fuzz::ModelSound> waiting = last;
    // The state this operation is for: the second version committed and its placement refused, so that its file waits.
    const bool secondWaits = replacingRefusals != 0 && waiting && waiting->name == "Second";

    // The read, on a thread of its own: it waits at its first listing until it is let go.
    std::mutex mutex;
    std::condition_variable changed;
    enum class Phase
    {
        Reading,
        Listed,
        LetGo,
        Done
    } phase = Phase::Reading;
    bool listedOnce = false;
    library.SetWaitingRunsListingHook(
        [&]
        {
            if(!pausedReader || listedOnce)
                return;
            listedOnce = true;
            std::unique_lock<std::mutex> lock(mutex);
            phase = Phase::Listed;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(60), [&] { return phase == Phase::LetGo; });
        });
    std::thread reader;
    bool exported = false;
    std::string bytes;
    bool committedAtListing = false;
    const auto waitFor = [&](const std::function<bool()>& reached)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), reached);
    };
    const auto open = [&]
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if(phase == Phase::Listed)
                phase = Phase::LetGo;
            changed.notify_all();
        }
        if(!waitFor([&] { return phase == Phase::Done; }))
            Fail("reads", "a read of the sound " + uuid +
                              " let go between its listing and its open did not end "
                              "within 60 s while the write waited at its step " +
                              std::to_string(op.openAt));
    };
    steps = StepState();
    steps.armed = true;
    steps.pauseAt = op.listAt;
    steps.pause = [&]
    {
        committedAtListing = committed;
        reader = std::thread(
            [&]
            {
                pausedReader = true;
                std::vector<int64_t> ids;
                if(library.GetRowIdsForUuids({sound}, ids) && ids.size() == 1 && ids[0] != 0)
                    exported = library.ExportToBuffer(ids[0], &bytes, false);
                std::lock_guard<std::mutex> lock(mutex);
                phase = Phase::Done;
                changed.notify_all();
            });
        if(!waitFor([&] { return phase == Phase::Listed || phase == Phase::Done; }))
            Fail("reads", "a read of the sound " + uuid +
                              " did not list the waiting runs within 60 s while the "
                              "write waited at its step " +
                              std::to_string(op.listAt));
        steps.pauseAt = op.openAt;
        steps.pause = open;
    };
    third = true;
    import(2);
    const long stepsRun = steps.counted;
    steps = StepState();
    replacingRefused = false;
    if(reader.joinable())
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if(phase == Phase::Listed)
                phase = Phase::LetGo;
            changed.notify_all();
        }
        reader.join();
    }
    library.SetWaitingRunsListingHook(nullptr);
#ifdef QUARVEL_FUZZ_REPLAY
    const bool replay = true;
#else
    const bool replay = false;
#endif
    if((trace || replay) && (!secondWaits || !listedOnce))
        std::fprintf(stderr, "  paused-read did not reach its state: %s\n",
                     !secondWaits ? "the placement of 'Second' was never refused, so no file waited"
                                  : "no read listed the waiting runs");
    if(trace)
        std::fprintf(stderr, "  versions committed up to '%s', the third run of %ld steps, committed after %ld; %s\n",
                     last ? last->name.c_str() : "none", stepsRun, committedAtStep,
                     !listedOnce ? "no read listed"
                     : exported  ? "the read exported a file"
                                 : "the read found no file");
    // Read before that run's commit, the version that waited is as good as the third; after it, only the third.
    if(listedOnce && exported)
    {
        std::vector<const Fuzz::ModelSound*> allowed;
        if(!committedAtListing && waiting)
            allowed.push_back(&*waiting);
        if(last)
            allowed.push_back(&*last);
        if(std::none_of(allowed.begin(), allowed.end(),
                        [&](const Fuzz::ModelSound* version) { return *version->bytes == bytes; }))
        {
            std::string found = "a file of no version";
            for(const Fuzz::ModelSound& version : versions)
                if(*version.bytes == bytes)
                    found = "the file of '" + version.name + "'";
            Fail("reads", "the sound " + uuid + " exported by a read that listed the waiting runs at step " +
                              std::to_string(op.listAt) + " of the run of 'Third' (" +
                              (committedAtListing ? "after" : "before") + " its commit, '" +
                              (waiting ? waiting->name : std::string("none")) + "' waiting) and opened at step " +
                              std::to_string(op.openAt) + " gave " + found +
                              ", older than the version committed when it listed");
        }
    }
    Space().Stop();
    Space().Start();
    Fuzz::ModelOutcome outcome;
    outcome.Allow(uuid, last);
    CheckAfter({outcome}, input, userBefore, {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// A moved source's staged file exchanged for another file, and the move undone

/** A move (of a folder or a file) whose first renamed source has its staged file exchanged, right after the
    rename, for another file of the user's (beside the input's folders, in the library's file system), and whose run
    then fails: undone in this process, it gives back only the file it renamed, so the source's path never gets the
    other file. The harness then exchanges the two again and sets the library up, which gives the source back: the
    state before, the other file as it was. A move that renames no source runs to its end. */
bool RunSwappedSource(const Operation& op, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * CostOf(op, input)))
        return false;
    const std::string other = (fs::path(Space().LibraryRoot()).parent_path() / "exchanged").string();
    const std::string otherBytes = "a file of the user's put at a staged name";
    WriteBytes(other, otherBytes);
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const Fuzz::ModelOutcome after = Expect(op, input, before);
    const auto userBefore = UserEntriesNow(input);
    const std::set<std::string> movable = Movable(op, input);
    std::map<ino_t, std::string> sources; // by inode
    for(const std::string& path : movable)
    {
        struct stat status;
        if(::lstat(path.c_str(), &status) == 0)
            sources[status.st_ino] = path;
    }
    std::string source, staged;
    steps = StepState();
    steps.onMoveStep = [&](Orvane::SoundLibrary::ImportStep step)
    {
        if(step != Orvane::SoundLibrary::ImportStep::SourceRenamed || !staged.empty())
            return;
        std::error_code error;
        for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
            it.increment(error))
        {
            struct stat status;
            const auto found = ::lstat(it->path().c_str(), &status) == 0 && S_ISREG(status.st_mode)
                                   ? sources.find(status.st_ino)
                                   : sources.end();
            if(found != sources.end() && it->path().filename().string().rfind('.', 0) == 0)
            {
                staged = it->path().string();
                source = found->second;
            }
        }
        if(staged.empty() || ::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, staged.c_str(), RENAME_EXCHANGE) != 0)
        {
            staged.clear();
            return;
        }
        throw std::runtime_error("the move fails once its staged file was exchanged");
    };
    Answer answer;
    Execute(op, input, *Space().library, before, &answer);
    steps = StepState();
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %s; answered %s\n",
                     staged.empty() ? "no source renamed"
                                    : ("the staged file " + staged + " of " + source + " exchanged").c_str(),
                     answer.ok ? "success" : "failure");
    if(staged.empty())
    {
        fs::remove(other);
        CheckAfter({after, input.model.Unchanged()}, input, userBefore, movable);
        return true;
    }
    if(FileBytes(source) == otherBytes)
        Fail("outside", "the file put at the staged name " + staged + " of the moved source " + source +
                            " was given back to the source's path");
    else if(answer.ok)
        Fail("answer", "the move whose run failed answered success");
    // The exchange undone: the renamed source at its staged name again, for the set-up to give back.
    if(FileBytes(staged) == otherBytes)
        ::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, staged.c_str(), RENAME_EXCHANGE);
    Space().Stop();
    Space().Start();
    if(FileBytes(other) != otherBytes)
        Fail("outside", "the file put at the staged name " + staged + " is not kept as it was");
    fs::remove(other);
    CheckAfter({input.model.Unchanged()}, input, userBefore, {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// A stored sound among the sources made longer than its header declares, then imported

/** The pick-th regular stored sound among the sources gets `extra` bytes past what its header declares, then it is
    imported (as a file, or with its folder; by copy or by move): the import refuses it, as the library's reads would
    refuse its file, and leaves it where it is; the rest of a folder imports as without it. */
bool RunLongSource(uint32_t pick, uint32_t extra, bool folder, bool move, bool makeUnique, Input& input)
{
    std::vector<size_t> sounds;
    for(size_t k = 0; k < input.sources.size(); ++k)
    {
        const Source& source = input.sources[k];
        if(source.kind == Source::Sound && !source.viaLink && !source.row && IsUnder(source.path, Space().Sources()) &&
           FileBytes(source.path) == source.bytes)
            sounds.push_back(k);
    }
    if(sounds.empty())
        return true;
    const size_t index = sounds[pick % sounds.size()];
    const std::string path = input.sources[index].path;
    Operation op;
    op.kind = folder ? Kind::ImportFolder : Kind::ImportFile;
    op.move = move;
    op.makeUnique = makeUnique;
    op.sourceIndex = index;
    const std::string parent = fs::path(path).parent_path().string();
    for(size_t k = 0; k < input.folders.size(); ++k)
        if(input.folders[k] == parent)
            op.folderIndex = k;
    // The source keeps the bytes it was written with in the model: a file that no longer holds them is not reached.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(extra, 'Z');
    input.checkedUserEntries.reset();
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %s made %u bytes longer\n", path.c_str(), extra);
    return RunHere(op, input);
}
} // namespace
