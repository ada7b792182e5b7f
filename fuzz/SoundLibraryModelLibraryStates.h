// The operations of SoundLibraryModelCalls.h on what happens to the library's folder and database around its runs:
// ids a caller holds across a rebuild, a new sound whose commit a lost database cannot tell, a folder of the library
// replaced by a link to a folder outside, the library opened under another path after a kill, a journal lost after
// its sync, and a written program moved into the library as the power goes. Built on SoundLibraryModelDamage.h.

#pragma once

#include "SoundLibraryModelDamage.h"

namespace
{
// The call byte that chooses these operations (no input kept before them chose it); the next byte picks one, modulo
// their count, but markReserveByte (which no input kept before it chose there) picks `mark-reserve`.
constexpr uint32_t libraryStatesByte = 245;
constexpr uint32_t markReserveByte = 255;
// Chosen only by these bytes too (no input kept before them chose them there).
constexpr uint32_t restoredCopyByte = 254, lostMarkByte = 253, oldIdSaveByte = 252, garbledCommitByte = 251;

enum class LibraryState
{
    HeldIds,
    LostNewSound,
    LinkedFolder,
    MovedLibrary,
    LostJournal,
    MovedWritten,
    Count
};
const char* const libraryStateNames[] = {"held-ids",      "lost-new-sound", "linked-folder",
                                         "moved-library", "lost-journal",   "moved-written"};

// ---------------------------------------------------------------------------------------------------------------
// Ids held across a rebuild

/** The rows rebuilt: RebuildDatabase here, or, with damage, the closed database damaged and set up (which rebuilds
    when it meets the damage). */
bool RunRebuildOrDamagedSetUp(const DamagedSetUp& damage, Input& input)
{
    if(damage.damage != Damage::None)
        return RunDamagedSetUp(damage, input);
    Operation rebuild;
    rebuild.kind = Kind::Rebuild;
    return RunHere(rebuild, input);
}

/** The ids of the library's rows read now, as a caller holds them; then the rows rebuilt (RebuildDatabase here, or
    the closed database damaged and set up, which rebuilds when it meets the damage); then the operation (a rename,
    tag, delete or export) picks its rows by the ids held: refused as a whole when they were given before the
    rebuild, or done on the very sounds they named when no rebuild came between; never on other sounds. */
bool RunHeldIds(const Operation& op, const DamagedSetUp& damage, Input& input)
{
    const Fuzz::LibrarySnapshot held = LibraryNow(input);
    input.checkedLibrary = held;
    if(!RunRebuildOrDamagedSetUp(damage, input))
        return false;
    return RunHere(op, input, &held);
}

// ---------------------------------------------------------------------------------------------------------------
// A folder of the library replaced by a link to a folder outside

// The folders of the library that a link may replace: a sound's folder `Sounds/XX`, `Sounds`, the library folder.
enum class LinkedLevel
{
    SoundFolder,
    Sounds,
    Library
};

/** The library folder (its sound's folder, `Sounds` above it, or the folder above that) of a user's sound's path,
    replaced by a symbolic link to a folder among the user's files that holds the same names with other bytes (as a
    member of the library's group or another account could make it); then, with the link in place, the operation
    here (a buffer, rename, tag, delete, export or set-up). Nothing outside is written, removed or made, and no read
    gives the bytes outside. Then the link goes, the library's own folder comes back, and set-up: each row the
    operation picks is as it was or as the operation leaves it, every other as it was. */
bool RunLinkedFolder(const Operation& op, uint32_t user, LinkedLevel level, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * (CostOf(op, input) + input.model.rows.size())))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    // What the link stands in the way of is refused: each row as it was or as the operation leaves it.
    Fuzz::ModelOutcome outcome = Expect(op, input, before);
    for(auto& [uuid, options] : outcome.choices)
    {
        const auto was = input.model.rows.find(uuid);
        options.push_back(was != input.model.rows.end() ? std::optional<Fuzz::ModelSound>(was->second) : std::nullopt);
    }
    outcome.requiredNewSounds = 0;
    fs::path folder = Space().library->GetFilePathForUuid(UserUuid(user)).toString();
    folder = folder.parent_path();
    for(int up = 0; up < static_cast<int>(level); ++up)
        folder = folder.parent_path();
    const fs::path outside = fs::path(Space().Outside()) / ("linked-" + folder.filename().string());
    const fs::path aside = fs::path(Space().Outside()).parent_path() / "aside";
    std::error_code error;
    fs::create_directories(folder, error);
    fs::remove_all(outside, error);
    fs::remove_all(aside, error);
    // The folder outside: the library folder's tree, each file's bytes other than the library's.
    fs::create_directories(outside, error);
    for(fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const fs::path there = outside / fs::relative(it->path(), folder);
        if(it->is_directory())
            fs::create_directories(there, error);
        else
            WriteBytes(there.string(), "outside " + it->path().filename().string());
    }
    input.checkedUserEntries.reset();
    const auto userBefore = UserEntriesNow(input);
    Space().Stop();
    fs::rename(folder, aside, error);
    if(!error)
        fs::create_directory_symlink(outside, folder, error);
    if(error)
    {
        Fail("consistency", "the harness cannot put a link at " + folder.string() + ": " + error.message());
        return true;
    }
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %s is a link to %s\n", folder.string().c_str(), outside.string().c_str());
    Answer answer;
    {
        ErrorCapture errors;
        Space().setUpMayFail = true;
        Space().Start();
        Space().setUpMayFail = false;
        if(op.kind != Kind::SetUp)
            Execute(op, input, *Space().library, before, &answer);
        Space().Stop();
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "  with the link: %s\n", errors.Text().c_str());
    }
    const std::map<std::string, std::string> userWithLink = UserEntries();
    for(const auto& [path, entry] : userBefore)
        if(userWithLink.count(path) == 0 || userWithLink.at(path) != entry)
            Fail("outside", "through the link at " + folder.string() + ", the file outside " + path +
                                (userWithLink.count(path) == 0 ? " was removed" : " was written"));
    for(const auto& [path, entry] : userWithLink)
        if(userBefore.count(path) == 0)
            Fail("outside", "through the link at " + folder.string() + ", " + path + " was made outside");
    for(const std::string& exported : answer.exported)
        if(exported.rfind("outside ", 0) == 0)
            Fail("outside", "an export through the link at " + folder.string() + " read the file outside");
    fs::remove(folder, error);
    fs::rename(aside, folder, error);
    fs::remove_all(outside, error);
    input.checkedUserEntries.reset();
    Space().Start();
    CheckAfter({outcome, input.model.Unchanged()}, input, UserEntriesNow(input), {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// The library opened under another path

/** The operation in a child that opens the library after its folder was moved to another path, and is killed at
    the point (before each step in turn, with atEachStep); the folder then goes back to its path before set-up here,
    as a library moved or mounted elsewhere between a kill and the next set-up. The state before or after: a
    committed run's files take their places, a move's sources go back or are in the library. */
bool RunMovedLibrary(const Operation& op, const KillPoint& kill, bool atEachStep, Input& input)
{
    const auto moved = [&](const KillPoint& at, bool* died)
    {
        Space().movedRoot = Space().LibraryRoot() + "-moved";
        const bool ran = RunKilled(
            op, at, input,
            [&]
            {
                Space().movedRoot.clear();
                std::error_code error;
                fs::rename(Space().LibraryRoot() + "-moved", Space().LibraryRoot(), error);
                if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
                    std::fprintf(stderr, "  the library moved back from %s-moved%s\n", Space().LibraryRoot().c_str(),
                                 error ? (": " + error.message()).c_str() : "");
            },
            died);
        // Also when the input's budget was spent before the child started.
        Space().movedRoot.clear();
        return ran;
    };
    if(!atEachStep)
        return moved(kill, nullptr);
    const Fuzz::SoundLibraryModel previous = input.model;
    for(long step = 1; step <= 48; ++step)
    {
        bool died = false;
        if(!moved({KillPlace::Step, step}, &died))
            return false;
        if(!died || !input.checkedLibrary || !previous.Compare(previous.Unchanged(), *input.checkedLibrary).empty())
            break;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// A journal lost after its sync

enum class JournalLoss
{
    Removed,
    Renamed, // to another run's name
    Cut
};
const char* const journalLossNames[] = {"removed", "renamed to another run's name", "cut"};

/** A move of a folder or a file in a child killed once it renamed its N-th source (its journal synced before; the
    run committed nothing), then its journal removed, renamed to another run's name or cut at a point the input
    chooses (as a file-system repair, a cleaning tool or another member could), then set-up here: the state before
    (or after, should the run have got past its commit), and every moved source at its path, in the library, or set
    aside in the library and said with its path. */
bool RunLostJournal(const Operation& op, uint32_t renames, JournalLoss loss, uint32_t cutAt, Input& input)
{
    struct Reset
    {
        ~Reset() { movedMayBeSetAside = false; }
    } reset;
    return RunToBeforeOrAfter(
        op, input,
        [&](const Fuzz::LibrarySnapshot& before)
        {
            Space().Stop();
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if(child == 0)
            {
                Space().Start();
                steps = StepState();
                steps.onMoveStep = [renames, count = 0u](Orvane::SoundLibrary::ImportStep step) mutable
                {
                    if(step == Orvane::SoundLibrary::ImportStep::SourceRenamed && ++count == renames)
                    {
                        steps.dying = "after its source " + std::to_string(renames) + " was renamed";
                        Die();
                    }
                };
                Execute(op, input, *Space().library, before);
                ::_exit(0);
            }
            Space().children.push_back(child);
            int status = 0;
            if(!EndChild(child, childMilliseconds, status))
                Fail("time", "the move to be killed neither renamed its source nor ended within 20 s");
            CheckChildStatus(status, "killed move's child");
            const std::set<std::string> journals = ImportJournals();
            std::string done = WIFSIGNALED(status) ? "the child died" : "the child ended";
            for(const std::string& journal : journals)
            {
                std::error_code error;
                if(loss == JournalLoss::Removed)
                    fs::remove(journal, error);
                else if(loss == JournalLoss::Renamed)
                    fs::rename(journal, fs::path(journal).parent_path() / ".import-journal-0000000000000000-other",
                               error);
                else
                    fs::resize_file(journal, fs::file_size(journal, error) * cutAt / 256, error);
                done += std::string(", ") + fs::path(journal).filename().string() + " " +
                        journalLossNames[static_cast<int>(loss)] + (error ? " (" + error.message() + ")" : "");
            }
            if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
                std::fprintf(stderr, "  %s\n", done.c_str());
            const std::map<std::string, std::string> asideBefore = SetAsideFiles();
            ErrorCapture errors;
            Space().ClearRegistry();
            Space().Start();
            const std::string said = errors.Text();
            // Each file set aside now is said with its folder.
            for(const auto& [path, bytes] : SetAsideFiles())
                if(asideBefore.count(path) == 0 &&
                   said.find(fs::path(path).parent_path().filename().string()) == std::string::npos)
                    Fail("outside", "the set-up set " + path + " aside and did not say where: " + said);
            movedMayBeSetAside = true;
        });
}

// ---------------------------------------------------------------------------------------------------------------
// A written program moved into the library as the power goes

/** The sources written: a program (id 2, "Pad", tagged "warm"), with bank 8 of two own ids and a positional one
    when withBank, as the seed `calls-power-loss-of-a-move-at-each-step` writes them; then the sources folder moved
    into the library in a child whose power goes before each step in turn (RunPowerLossAtEachStep). In a few bytes,
    so that a search from nothing reaches a written source's move beside a power loss. */
bool RunMovedWritten(bool withBank, Input& input)
{
    static const uint8_t program[] = {0, 1, 0, 0, 0, 2, 1, 1, 0, 4, 'b', 'o', 'd', 'y'};
    static const uint8_t bank[] = {0, 1, 0, 2, 1, 5, 1, 2, 2, 2, 3, 3, 0, 0};
    input.checkedUserEntries.reset();
    Reader writes(program, sizeof program);
    WriteSource(writes, input);
    if(withBank)
    {
        Reader more(bank, sizeof bank);
        WriteSource(more, input);
    }
    Operation op;
    op.kind = Kind::ImportFolder;
    op.move = true;
    return RunPowerLossAtEachStep(op, input);
}

// ---------------------------------------------------------------------------------------------------------------
// A row-id mark with a small reserve

/** The row-id mark raised by reserve ids above the highest given from now on in this input (rather than 4,096, more
    than an input gives), and lowered to the highest id the database has given (the library closed), so that the
    runs after it raise it. The rows and files do not change. */
bool RunMarkReserve(int64_t reserve, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * (20 + input.model.rows.size())))
        return false;
    const auto userBefore = UserEntriesNow(input);
    const Poco::Path database = Space().library->GetDatabaseFile();
    Space().Stop();
    const int64_t given = Orvane::LibraryRebuild::HighestIdInFile(database.toString());
    Orvane::LibraryRebuild::SetRowIdMarkReserve(reserve);
    const std::string mark = Poco::Path(database).setFileName(Orvane::LibraryRebuild::RowIdMarkFileName).toString();
    if(given > 0)
        WriteBytes(mark, std::to_string(given) + "\n");
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  the mark %s at %lld, raised by %lld\n", given > 0 ? "lowered" : "kept",
                     static_cast<long long>(given), static_cast<long long>(reserve));
    Space().Start();
    CheckAfter({input.model.Unchanged()}, input, userBefore, {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// The database put back from an older copy

/** The closed database (with its log) copied aside, as a user's backup; then the operation here, checked as always;
    then the database put back from the copy, set up, and its rows rebuilt on request. The copy's table remembers
    only the ids given before it, so the mark alone keeps the rebuild's numbering above the ids the operation gave. */
bool RunRestoredCopy(const Operation& op, Input& input)
{
    if(!TakeFromBudget(input, 2 * (20 + input.model.rows.size())))
        return false;
    const std::string database = Space().library->GetDatabaseFile().toString();
    const std::string copy = Space().LibraryRoot() + "/../database-copy";
    static const char* const files[] = {"", "-wal"};
    const auto put = [](const std::string& from, const std::string& to)
    {
        for(const char* suffix : files)
        {
            std::error_code error;
            fs::remove(to + suffix, error);
            if(fs::exists(from + suffix, error))
                fs::copy_file(from + suffix, to + suffix, error);
            if(error)
                Fail("consistency", "the harness cannot copy " + from + suffix + ": " + error.message());
        }
    };
    Space().Stop();
    put(database, copy);
    Space().Start();
    if(!RunHere(op, input))
        return false;
    Space().Stop();
    std::error_code error;
    fs::remove(database + "-shm", error);
    put(copy, database);
    for(const char* suffix : files)
        fs::remove(copy + suffix, error);
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %s put back from the copy\n", database.c_str());
    Space().Start();
    Operation rebuild;
    rebuild.kind = Kind::Rebuild;
    return RunHere(rebuild, input);
}

// ---------------------------------------------------------------------------------------------------------------
// The row-id mark lost

enum class MarkLoss
{
    Removed,
    Emptied,
    Garbled,
    Zero,
    Lowered,
    Negative,
    Fifo,
    Top,
    PastTop,
    Count
};
const char* const markLossNames[] = {"removed",  "emptied", "garbled", "0",          "lowered to 1",
                                     "negative", "a FIFO",  "2^63-1",  "past 2^63-1"};

/** The row-id mark lost as the input says, with the database (removed, the library closed; then set up, which
    rebuilds), or alone while the library is open (then the rows rebuilt on request in this process). The rebuild's
    ids lie past every id given before (check `model`); afterwards the mark is a file that holds a number above every
    row's id (check `mark`), and a set-up that rebuilt the lost database said the mark it could not believe. */
bool RunLostMark(MarkLoss loss, bool withDatabase, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * (20 + input.model.rows.size())))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const std::string database = Space().library->GetDatabaseFile().toString();
    const std::string mark = Poco::Path(database).setFileName(Orvane::LibraryRebuild::RowIdMarkFileName).toString();
    const auto lose = [&]
    {
        std::error_code error;
        fs::remove_all(mark, error);
        static const char* const texts[] = {
            "", "", "garbage\n", "0\n", "1\n", "-5\n", "", "9223372036854775807\n", "9223372036854775808\n"};
        if(loss == MarkLoss::Fifo)
            ::mkfifo(mark.c_str(), 0644);
        else if(loss != MarkLoss::Removed)
            WriteBytes(mark, texts[static_cast<int>(loss)]);
    };
    const auto userBefore = UserEntriesNow(input);
    Operation rebuild;
    rebuild.kind = Kind::Rebuild;
    Fuzz::LibrarySnapshot after;
    if(withDatabase)
    {
        Space().Stop();
        std::error_code error;
        for(const char* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(database + suffix, error);
        lose();
        std::string said;
        {
            ErrorCapture errors;
            Space().Start();
            said = errors.Text();
        }
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "  set-up: %s\n", said.c_str());
        after = CheckAfter({Expect(rebuild, input, before)}, input, userBefore, {});
        if(said.find(mark) == std::string::npos)
            Fail("mark", "the set-up that rebuilt the lost database did not say the row-id mark " + mark +
                             " it could not believe: " + said);
    }
    else
    {
        lose();
        if(!RunHere(rebuild, input))
            return false;
        if(!input.checkedLibrary)
            return true;
        after = *input.checkedLibrary;
    }
    int64_t highest = 0;
    for(const auto& [uuid, row] : after.rows)
        highest = std::max(highest, row.rowId);
    struct stat status
    {
    };
    const bool regular = ::lstat(mark.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    const std::string text = regular ? FileBytes(mark) : std::string();
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if(!regular || value <= highest)
        Fail("mark", std::string("after the rows were rebuilt with the mark ") + markLossNames[static_cast<int>(loss)] +
                         ", the mark " + mark + (regular ? " holds '" + text + "'" : " is no file") +
                         ", not above the highest row id " + std::to_string(highest));
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// An object's save by a row id held across a rebuild

/** The ids of the library's rows read now, as an engine object holds its row id; the rows then rebuilt (on request,
    or the closed database damaged and set up) unless noRebuild; then an object's save (WriteObjectRecordAndFile) of
    the buffer by the held id of heldPick (0: the row of the buffer's UUID, else the row at heldPick - 1 in id
    order). After a rebuild it is refused, said as an id given before the rebuild, and nothing changes; without one,
    it writes the row only when the id is the row of the buffer's UUID, a user's sound, and is refused otherwise: no
    sound ever takes two rows, and no row another sound. */
bool RunOldIdSave(Operation op, const DamagedSetUp& damage, bool noRebuild, uint32_t heldPick, Input& input)
{
    const Fuzz::LibrarySnapshot held = LibraryNow(input);
    input.checkedLibrary = held;
    std::vector<std::pair<int64_t, std::string>> ids;
    for(const auto& [uuid, row] : held.rows)
        ids.emplace_back(row.rowId, uuid);
    std::sort(ids.begin(), ids.end());
    const auto own = held.rows.find(op.bufferSource.uuid);
    if(heldPick == 0 && own != held.rows.end())
        op.saveRowId = own->second.rowId;
    else if(!ids.empty())
        op.saveRowId = ids[(heldPick == 0 ? 0 : heldPick - 1) % ids.size()].first;
    if(op.saveRowId == 0)
        return true;
    const auto known = input.model.rows.find(op.bufferSource.uuid);
    const bool itsOwnRow = own != held.rows.end() && own->second.rowId == op.saveRowId &&
                           known != input.model.rows.end() && known->second.owner == Fuzz::ModelOwner::User;
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  the save names the row id %lld%s\n", static_cast<long long>(op.saveRowId),
                     itsOwnRow ? ", its sound's own" : "");
    if(!noRebuild && !RunRebuildOrDamagedSetUp(damage, input))
        return false;
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, CostOf(op, input)))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const bool written = noRebuild && itsOwnRow;
    const Fuzz::ModelOutcome outcome = written ? Expect(op, input, before) : input.model.Unchanged();
    const auto userBefore = UserEntriesNow(input);
    Answer answer;
    std::string said;
    {
        ErrorCapture errors;
        Execute(op, input, *Space().library, before, &answer);
        said = errors.Text();
    }
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  answered %s: %s\n", answer.ok ? "success" : "failure", said.c_str());
    CheckAfter({outcome}, input, userBefore, {});
    if(answer.given && answer.ok != written)
        Fail("answer", std::string("the save by the held row id ") + std::to_string(op.saveRowId) + " answered " +
                           (answer.ok ? "success" : "failure") + " where the model expects " +
                           (written ? "success" : "failure"));
    if(!noRebuild && !answer.ok && said.find("given before the sound library was rebuilt") == std::string::npos)
        Fail("answer", "the save by the row id " + std::to_string(op.saveRowId) +
                           ", given before the rebuild, was refused without saying so: " + said);
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Decoding

/** Reads and runs one of the operations above (the call byte libraryStatesByte read); false when the input's
    budget is spent. */
// The damage a set-up meets, as the input gives it: its kind (from first on), the page it hits and how many.
DamagedSetUp ReadDamagedSetUp(Reader& in, int first)
{
    DamagedSetUp damage;
    damage.damage = static_cast<Damage>(first + static_cast<int>(in.Below(4 - first)));
    damage.page = in.Byte();
    damage.tablePage =
        damage.damage == Damage::Pages && damage.page >= tablePageBytes && damage.page < tablePageBytesEnd;
    damage.count = 1 + in.Below(3);
    return damage;
}

bool RunLibraryStateOperation(Reader& in, Input& input, const std::string& label, size_t start,
                              const std::function<void(const std::string&)>& keep)
{
    const uint32_t choice = in.Byte();
    if(choice == markReserveByte)
    {
        const int64_t reserve = 1 + in.Below(8);
        if(!OperationAllowed("mark-reserve"))
            return true;
        currentOperation = label + " (mark-reserve) of " + std::to_string(reserve) + " ids";
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "%s\n", currentOperation.c_str());
        keep(in.Span(start, in.Position()));
        return RunMarkReserve(reserve, input);
    }
    static const Kind savedKinds[] = {Kind::Buffer, Kind::ObjectSave, Kind::ImportFile};
    switch(choice)
    {
    case restoredCopyByte:
    {
        static const Kind inners[] = {Kind::Buffer, Kind::ImportFile, Kind::ImportFolder, Kind::Duplicate,
                                      Kind::Buffers};
        const Kind inner = inners[in.Below(5)];
        const Operation op = ReadOperation(in, inner, input);
        if(!OperationAllowed("restored-copy") || !Allowed(inner))
            return true;
        currentOperation =
            label + " (restored-copy) of " + kindNames[static_cast<int>(inner)] + ", the database then put back";
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "%s\n", currentOperation.c_str());
        keep(in.Span(start, in.Position()));
        return RunRestoredCopy(op, input);
    }
    case lostMarkByte:
    {
        const auto loss = static_cast<MarkLoss>(in.Below(static_cast<uint32_t>(MarkLoss::Count)));
        const bool withDatabase = in.Below(2) == 0;
        if(!OperationAllowed("lost-mark"))
            return true;
        currentOperation = label + " (lost-mark) " + markLossNames[static_cast<int>(loss)] +
                           (withDatabase ? ", the database removed" : ", the rows rebuilt here");
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "%s\n", currentOperation.c_str());
        keep(in.Span(start, in.Position()));
        return RunLostMark(loss, withDatabase, input);
    }
    case oldIdSaveByte:
    {
        const uint32_t rebuildByte = in.Below(5);
        DamagedSetUp damage = ReadDamagedSetUp(in, 0);
        const uint32_t heldPick = in.Byte();
        Operation op = ReadOperation(in, Kind::Buffer, input);
        op.kind = Kind::ObjectSave;
        op.makeUnique = false;
        const Source& sound = op.bufferSource;
        if(!OperationAllowed("old-id-save") || !sound.name.plain || !sound.tagsPlain || HoldsSeparator(sound.tags))
            return true;
        static const char* const damages[] = {"rebuilt on request", "pages overwritten", "cut short", "removed"};
        const bool noRebuild = rebuildByte == 4;
        currentOperation = label + " (old-id-save) by the id held, the database " +
                           (noRebuild ? std::string("kept") : damages[static_cast<int>(damage.damage)]);
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "%s\n", currentOperation.c_str());
        keep(in.Span(start, in.Position()));
        return RunOldIdSave(op, damage, noRebuild, heldPick, input);
    }
    case garbledCommitByte:
    {
        const Kind inner = savedKinds[in.Below(3)];
        Operation op = ReadOperation(in, inner == Kind::ObjectSave ? Kind::Buffer : inner, input);
        op.move = false;
        if(inner == Kind::ObjectSave)
        {
            op.kind = Kind::ObjectSave;
            op.makeUnique = false;
            const Source& sound = op.bufferSource;
            if(sound.uuid.empty() || input.model.rows.count(sound.uuid) != 0 || !sound.name.plain || !sound.tagsPlain ||
               HoldsSeparator(sound.tags))
                return true;
        }
        if(!OperationAllowed("garbled-commit") || !Allowed(op.kind))
            return true;
        currentOperation = label + " (garbled-commit) of " + kindNames[static_cast<int>(op.kind)] +
                           " killed at its commit, its commit record then garbled";
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            std::fprintf(stderr, "%s\n", currentOperation.c_str());
        keep(in.Span(start, in.Position()));
        DamagedSetUp damage;
        damage.damage = Damage::CommitRecord;
        return RunDamagedAfterDuplicate(op, {KillPlace::Commit, 1}, damage, input);
    }
    default:
        break;
    }
    const auto state = static_cast<LibraryState>(choice % static_cast<uint32_t>(LibraryState::Count));
    if(!OperationAllowed(libraryStateNames[static_cast<int>(state)]))
        return true;
    currentOperation = label + " (" + libraryStateNames[static_cast<int>(state)] + ")";
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "%s\n", currentOperation.c_str());
    static const char* const damages[] = {"rebuilt on request", "pages overwritten", "cut short", "removed"};
    switch(state)
    {
    case LibraryState::HeldIds:
    {
        const DamagedSetUp damage = ReadDamagedSetUp(in, 0);
        static const Kind requests[] = {Kind::Rename, Kind::Tag, Kind::Delete, Kind::Export};
        const Kind inner = requests[in.Below(4)];
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] +
                            " by the ids held, the database " + damages[static_cast<int>(damage.damage)] +
                            " at page byte " + std::to_string(damage.page);
        keep(in.Span(start, in.Position()));
        return RunHeldIds(op, damage, input);
    }
    case LibraryState::LostNewSound:
    {
        const uint32_t killByte = in.Byte();
        const KillPoint kill = killByte % 2 == 0
                                   ? KillPoint{KillPlace::Commit, 1 + static_cast<long>(killByte / 2 % 16)}
                                   : KillPoint{KillPlace::Placing, 1 + static_cast<long>(killByte / 2 % 3)};
        const DamagedSetUp damage = ReadDamagedSetUp(in, 1);
        // Its low bit: a buffer or an object's save; the next: the new sound's folder a link while the set-up
        // rebuilds.
        const uint32_t saveByte = in.Byte();
        const bool save = saveByte % 2 == 1;
        const bool linkedWhileRebuilt = saveByte / 2 % 2 == 1;
        Operation op = ReadOperation(in, Kind::Buffer, input);
        if(save)
        {
            // An object's save writes a new row: a stored sound of a UUID without a row, its texts plain.
            op.kind = Kind::ObjectSave;
            op.makeUnique = false;
            const Source& sound = op.bufferSource;
            if(sound.uuid.empty() || input.model.rows.count(sound.uuid) != 0 || !sound.name.plain || !sound.tagsPlain ||
               HoldsSeparator(sound.tags))
                return true;
        }
        if(!Allowed(op.kind))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(op.kind)] + " killed " +
                            KillPointName(kill) + ", its database " + damages[static_cast<int>(damage.damage)] +
                            (linkedWhileRebuilt ? ", its folder a link while it is rebuilt" : "");
        keep(in.Span(start, in.Position()));
        return RunDamagedAfterDuplicate(op, kill, damage, input, false,
                                        linkedWhileRebuilt ? op.bufferSource.uuid : std::string());
    }
    case LibraryState::LinkedFolder:
    {
        const auto level = static_cast<LinkedLevel>(in.Below(3));
        const uint32_t user = in.Below(6);
        static const Kind requests[] = {Kind::Buffer, Kind::Rename, Kind::Tag, Kind::Delete, Kind::Export, Kind::SetUp};
        const Kind inner = requests[in.Below(6)];
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        static const char* const levels[] = {"a sound's folder", "the sounds' folder", "the library folder"};
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + ", " +
                            levels[static_cast<int>(level)] + " of user's sound " + std::to_string(user) +
                            " a link outside";
        keep(in.Span(start, in.Position()));
        return RunLinkedFolder(op, user, level, input);
    }
    case LibraryState::MovedLibrary:
    {
        static const Kind inners[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Buffer,   Kind::Rename,
                                      Kind::Tag,          Kind::Delete,     Kind::Duplicate};
        const Kind inner = inners[in.Below(7)];
        const uint32_t killByte = in.Byte();
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + (op.move ? " moving" : "") +
                            " " + KillChoiceName(killByte) + ", the library then moved back";
        keep(in.Span(start, in.Position()));
        return RunMovedLibrary(op, ReadKillPoint(killByte), KillsAtEachStep(killByte), input);
    }
    case LibraryState::LostJournal:
    {
        const Kind inner = in.Below(2) == 0 ? Kind::ImportFolder : Kind::ImportFile;
        const uint32_t renames = 1 + in.Below(4);
        const auto loss = static_cast<JournalLoss>(in.Below(3));
        const uint32_t cutAt = in.Byte();
        Operation op = ReadOperation(in, inner, input);
        op.move = true;
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + " moving, killed after " +
                            std::to_string(renames) + " renames, its journal " +
                            journalLossNames[static_cast<int>(loss)];
        keep(in.Span(start, in.Position()));
        return RunLostJournal(op, renames, loss, cutAt, input);
    }
    default:
    {
        const bool withBank = in.Below(2) == 1;
        if(!Allowed(Kind::ImportFolder))
            return true;
        currentOperation += withBank ? " of a program and a bank" : " of a program";
        keep(in.Span(start, in.Position()));
        return RunMovedWritten(withBank, input);
    }
    }
}
} // namespace
