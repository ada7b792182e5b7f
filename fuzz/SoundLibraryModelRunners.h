// How SoundLibraryModelFuzzer.cpp runs an operation: here, in a child killed at a step, or beside a second process.
#pragma once

#include "SoundLibraryModelChecks.h"

#include <poll.h>
#include <time.h>

#include <chrono>

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// Running operations: here, in a child killed at a step, or beside a second process

// How long a child may take to reach its step or end: its work is a fraction of a second alone, but a busy machine
// under the sanitizers has taken over 5 s.
constexpr int childMilliseconds = 20000;

// Waits for a child for at most the time given; true when it ended, with its status.
bool WaitForChild(pid_t child, int milliseconds, int& status)
{
    for(int waited = 0;; waited += 5)
    {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if(ended == child)
            return true;
        if(ended < 0 || waited >= milliseconds)
            return false;
        ::usleep(5000);
    }
}

// Whether the pipe has a byte to read or was closed within the time given. A signal ends a poll early (libFuzzer's
// timer rings every half of -timeout): the poll goes on for the time left.
bool ReadyWithin(int pipe, int milliseconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    for(;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{pipe, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if(polled >= 0 || errno != EINTR)
            return polled == 1;
    }
}

// The two pipes between this process and a second one it forks: on `go` this process lets the second take its turn
// (a byte the second may read as an order), on `done` the second answers ('r' once set up, 'd' once its turn is
// over). Each side closes, after the fork, the two ends it does not use.
struct TurnPipes
{
    int go[2] = {-1, -1};
    int done[2] = {-1, -1};

    bool Open() { return ::pipe(go) == 0 && ::pipe(done) == 0; }

    // The second process's side.
    void InChild()
    {
        ::close(go[1]);
        ::close(done[0]);
    }
    void Answer(char what) { (void) !::write(done[1], &what, 1); }
    char AwaitTurn() // 0 when this process closed the pipe first
    {
        char byte = 0;
        return ::read(go[0], &byte, 1) == 1 ? byte : 0;
    }
    bool TurnGiven() { return ReadyWithin(go[0], 0); } // a byte waits on `go`, not taken

    // This process's side.
    void InParent()
    {
        ::close(go[0]);
        ::close(done[1]);
    }
    void LetGo(char what) { (void) !::write(go[1], &what, 1); }
    bool Answered(int milliseconds, char* answer = nullptr) // an answer came within the time, and is taken
    {
        char byte = 0;
        const bool answered = ReadyWithin(done[0], milliseconds) && ::read(done[0], &byte, 1) == 1;
        if(answer != nullptr)
            *answer = byte;
        return answered;
    }
    void Close()
    {
        ::close(go[1]);
        ::close(done[0]);
    }
};

// Waits for a child as WaitForChild does, then kills it and reaps it if it is still there; the child is no longer
// one to reap at the input's end.
bool EndChild(pid_t child, int milliseconds, int& status)
{
    const bool ended = WaitForChild(child, milliseconds, status);
    if(!ended)
    {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    auto& children = Space().children;
    children.erase(std::remove(children.begin(), children.end(), child), children.end());
    return ended;
}

// A child ends by itself (0) or by its kill; anything else is a crash of the library in it.
void CheckChildStatus(int status, const char* what)
{
    if(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return;
    if(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        return;
    Fail("consistency", std::string("the ") + what + " crashed (status " + std::to_string(status) + ")");
}

// The work of an operation: the checks read every row, an import reads every item it reaches.
size_t CostOf(const Operation& op, const Input& input)
{
    size_t cost = 20 + input.model.rows.size() + op.bufferSources.size();
    if(op.kind == Kind::ImportFolder || op.kind == Kind::ImportFile)
        for(const Source* source : ReachedSources(op, input))
            cost += source->items;
    return cost;
}

// Each runner first takes the operation's work from the input's budget; false, running nothing, when it is spent.
bool TakeFromBudget(Input& input, size_t cost)
{
    if(input.cost + cost > inputCostLimit)
        return false;
    input.cost += cost;
    return true;
}

// With heldIds, the operation picks its rows by the ids of that snapshot, as a caller that read them then holds them.
bool RunHere(const Operation& op, Input& input, const Fuzz::LibrarySnapshot* heldIds = nullptr)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, CostOf(op, input)))
        return false;
    Fuzz::LibrarySnapshot before = LibraryNow(input);
    if(heldIds != nullptr)
        before = *heldIds;
    const Fuzz::ModelOutcome outcome = Expect(op, input, before);
    std::vector<const Source*> reached;
    if(op.kind == Kind::ImportFolder || op.kind == Kind::ImportFile)
        reached = ReachedSources(op, input);
    else if(op.kind == Kind::Buffer)
        reached.push_back(&op.bufferSource);
    else if(op.kind == Kind::Buffers)
        for(const Source& source : op.bufferSources)
            reached.push_back(&source);
    const std::optional<bool> success = ExpectedSuccess(op, input, reached, heldIds);
    const auto userBefore = UserEntriesNow(input);
    const std::set<std::string> movable = Movable(op, input);
    Answer answer;
    std::optional<Announcements> announcements;
    const bool heapCounted = HeapCounted();
    const long long heapBefore = liveBytes.load();
    peakBytes = heapBefore;
    const double started = ProcessorSeconds();
    if(op.kind == Kind::SetUp || op.kind == Kind::Restart)
    {
        Space().Stop();
        if(op.kind == Kind::Restart)
            Space().ClearRegistry();
        Space().Start();
    }
    else
    {
        announcements.emplace(*Space().library);
        if(armAroundExecute)
            armAroundExecute(true);
        Execute(op, input, *Space().library, before, &answer);
        if(armAroundExecute)
            armAroundExecute(false);
    }
    const double spent = ProcessorSeconds() - started;
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
    {
        std::fprintf(stderr, "  %.3f s of processor time, %lld KiB of heap at most; answered %s\n", spent,
                     (peakBytes.load() - heapBefore) >> 10, answer.ok ? "success" : "failure");
        for(const std::string& skipped : answer.result.skipped_files)
            std::fprintf(stderr, "  skipped file %s\n", skipped.c_str());
        for(const std::string& skipped : answer.result.skipped_records)
            std::fprintf(stderr, "  skipped record %s\n", skipped.c_str());
        if(!answer.log.empty())
            std::fprintf(stderr, "  log: %s\n", answer.log.c_str());
    }
    // On the busy shared machine, operations of 0.02 s alone have been charged up to 2.2 s: a guest's thread is
    // charged the time its processor is taken away when no steal time is counted.
    const double bound = 5.0 + 0.001 * static_cast<double>(input.units + before.rows.size());
    if(spent > bound)
        Fail("time", std::to_string(spent) + " s of processor time, over the bound of " + std::to_string(bound) +
                         " s for " + std::to_string(input.units) + " files, items and rows");
    // A stored message may take about 100 times its bytes to parse, and one is at most 1 MiB.
    const long long heapBound = (256ll << 20) + (64ll << 10) * static_cast<long long>(input.units + before.rows.size());
    if(heapCounted && peakBytes.load() - heapBefore > heapBound)
        Fail("memory", std::to_string((peakBytes.load() - heapBefore) >> 20) +
                           " MiB of heap at most, over the bound of " + std::to_string(heapBound >> 20) + " MiB for " +
                           std::to_string(input.units) + " files, items and rows");
    const Fuzz::LibrarySnapshot after = CheckAfter({outcome}, input, userBefore, movable);
    if(!answer.given)
        return true;
    if(success && answer.ok != *success)
        Fail("answer", std::string(kindNames[static_cast<int>(op.kind)]) + " answered " +
                           (answer.ok ? "success" : "failure") + " where the model expects " +
                           (*success ? "success" : "failure"));
    if(answer.ok && (op.kind == Kind::ImportFolder || op.kind == Kind::ImportFile || op.kind == Kind::Buffer ||
                     op.kind == Kind::Buffers))
        CheckImportAnswer(op, input, reached, outcome, before, after, answer.result);
    if(op.kind == Kind::Duplicate)
        CheckDuplicateAnswer(answer, before, after);
    if(op.kind == Kind::ObjectInfo)
        CheckObjectInfoAnswer(op, answer, outcome, after);
    if(op.kind == Kind::Export)
        CheckExportAnswer(op, answer, before, after);
    CheckAnnouncements(op, answer, *announcements, before, after);
    return true;
}

// Runs the operation through `run` (here or in a child; it ends with the library set up here again) and checks that
// the library holds the state before it or the state after, nothing in between.
bool RunToBeforeOrAfter(const Operation& op, Input& input,
                        const std::function<void(const Fuzz::LibrarySnapshot& before)>& run)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * CostOf(op, input)))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    std::vector<Fuzz::ModelOutcome> outcomes = {Expect(op, input, before), input.model.Unchanged()};
    // ImportFromBuffers takes each buffer in a run of its own: cut short, the buffers before the cut stay.
    for(size_t count = 1; op.kind == Kind::Buffers && count < op.bufferSources.size(); ++count)
    {
        Operation first = op;
        first.bufferSources.erase(first.bufferSources.begin() + static_cast<std::ptrdiff_t>(count),
                                  first.bufferSources.end());
        outcomes.push_back(Expect(first, input, before));
    }
    const auto userBefore = UserEntriesNow(input);
    const std::set<std::string> movable = Movable(op, input);
    run(before);
    CheckAfter(outcomes, input, userBefore, movable);
    return true;
}

// Another process sets its library up through the link to the root at even steps, so that the same inputs reach
// both paths: a journal it leaves must serve this process, which keeps the real path.
bool ThroughLink(long step)
{
    const bool linked = step % 2 == 0;
    if(linked && std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  the other process sets its library up through a link to the root\n");
    return linked;
}

// Where a killed child dies: before its N-th step, or at a place of its run that the step hook tells: at its
// commit, before the N-th step after it (at the sync of its placements at the latest), at that sync, or before the
// N-th step after the sync. A run that never gets there ends.
enum class KillPlace
{
    Step,
    Commit,
    Placing,
    Synced,
    Placed
};
struct KillPoint
{
    KillPlace place = KillPlace::Step;
    long step = 1; // the N; for a place without one, it only chooses the link
};

// A byte below 192 is a step number (1-48); the 64 above, a place and its N (1-16).
KillPoint ReadKillPoint(uint32_t byte)
{
    if(byte < 192)
        return {KillPlace::Step, 1 + static_cast<long>(byte % 48)};
    return {static_cast<KillPlace>(1 + (byte - 192) % 4), 1 + static_cast<long>((byte - 192) / 4)};
}

// For `kill` and `killed`, the bytes 160-191 (steps 17-48 read a fourth time before, which no kept input used) kill
// the run before each of its steps in turn.
bool KillsAtEachStep(uint32_t byte)
{
    return byte >= 160 && byte < 192;
}

std::string KillPointName(const KillPoint& kill)
{
    const std::string n = std::to_string(kill.step);
    switch(kill.place)
    {
    case KillPlace::Step:
        return "before step " + n;
    case KillPlace::Commit:
        return "at its commit";
    case KillPlace::Placing:
        return "before step " + n + " after its commit";
    case KillPlace::Synced:
        return "at the sync of its placements";
    case KillPlace::Placed:
        return "before step " + n + " after its placements are synced";
    }
    return {};
}

// Arms the steps of a killed child to die at the point.
void ArmKill(const KillPoint& kill)
{
    steps = StepState();
    steps.armed = true;
    if(kill.place == KillPlace::Step)
    {
        steps.killAt = kill.step;
        steps.dying = KillPointName(kill);
        return;
    }
    steps.onImportStep = [kill, committedAt = 0L](Orvane::SoundLibrary::ImportStep step) mutable
    {
        const auto die = [](const std::string& where)
        {
            steps.dying = where;
            Die();
        };
        if(committedAt == 0 && (step == Orvane::SoundLibrary::ImportStep::Committed ||
                                step == Orvane::SoundLibrary::ImportStep::RebuildCommitted))
        {
            committedAt = steps.counted;
            if(kill.place == KillPlace::Commit)
                die("at its commit");
            else if(kill.place == KillPlace::Placing)
            {
                steps.killAt = committedAt + kill.step;
                steps.dying = KillPointName(kill);
            }
        }
        else if(committedAt != 0 && step == Orvane::SoundLibrary::ImportStep::RenamesSynced)
        {
            const std::string after = std::to_string(steps.counted - committedAt) + " steps after its commit";
            if(kill.place == KillPlace::Placing || kill.place == KillPlace::Synced)
                die("at the sync of its placements, " + after);
            else if(kill.place == KillPlace::Placed)
            {
                steps.killAt = steps.counted + kill.step;
                steps.dying = KillPointName(kill) + ", " + std::to_string(steps.counted + kill.step - committedAt) +
                              " after its commit";
            }
        }
    };
}

// libFuzzer counts, for each place of a kill and either root, whether the child died or ended first.
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t killOutcomes[5 * 2 * 2];

// The operation in a child that dies at the kill point; then (after beforeSetUp, when given) set-up here.
bool RunKilled(const Operation& op, const KillPoint& kill, Input& input,
               const std::function<void()>& beforeSetUp = nullptr, bool* died = nullptr)
{
    return RunToBeforeOrAfter(
        op, input,
        [&](const Fuzz::LibrarySnapshot& before)
        {
            Space().Stop();
            const bool throughLink = ThroughLink(kill.step);
            if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
                std::fprintf(stderr, "  the child is to die %s\n", KillPointName(kill).c_str());
            std::fflush(nullptr);
            const pid_t child = ::fork();
            if(child == 0)
            {
                Space().Start(false, throughLink);
                ArmKill(kill);
                Execute(op, input, *Space().library, before);
                if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
                    std::fprintf(stderr, "  the operation ended after %ld steps\n", steps.counted);
                ::_exit(0);
            }
            Space().children.push_back(child);
            int status = 0;
            const bool ended = EndChild(child, childMilliseconds, status);
            if(!ended)
                Fail("time", "the child of the operation to be killed neither reached its step nor ended within 20 s");
            CheckChildStatus(status, "killed operation's child");
            if(!WIFSIGNALED(status))
                CountKill(Ended);
            if(died != nullptr)
                *died = WIFSIGNALED(status);
            killOutcomes[4 * static_cast<size_t>(kill.place) + 2 * (throughLink ? 1 : 0) +
                         (WIFSIGNALED(status) ? 1 : 0)]++;
            if(beforeSetUp)
                beforeSetUp();
            Space().ClearRegistry();
            Space().Start();
        });
}

// The operation killed before its first step, then (while each kill left the library as it was) before its second,
// and so on, until a kill leaves it changed or the run ends first: every window between two steps of the run is
// met, up to its 48th step.
bool RunKilledAtEachStep(const Operation& op, Input& input)
{
    const Fuzz::SoundLibraryModel previous = input.model; // as each kill until the last leaves it
    for(long step = 1; step <= 48; ++step)
    {
        bool died = false;
        if(!RunKilled(op, {KillPlace::Step, step}, input, nullptr, &died))
            return false;
        if(!died || !input.checkedLibrary || !previous.Compare(previous.Unchanged(), *input.checkedLibrary).empty())
            break;
    }
    return true;
}

// The kill that a byte of `kill` or `killed` chooses: its name, and the operation run so.
std::string KillChoiceName(uint32_t byte)
{
    return KillsAtEachStep(byte) ? "before each step in turn" : KillPointName(ReadKillPoint(byte));
}
bool RunKilledAsChosen(const Operation& op, uint32_t byte, Input& input)
{
    return KillsAtEachStep(byte) ? RunKilledAtEachStep(op, input) : RunKilled(op, ReadKillPoint(byte), input);
}

// What a second process runs adds no coverage here. libFuzzer also counts these: for each kind of second, where this
// run was when it paused (before its commit, placing its files, after them) and whether the second ended within the
// pause (was not held back by this run's lock), so inputs that reach a new outcome are kept.
__attribute__((section("__libfuzzer_extra_counters"), used)) uint8_t secondOutcomes[6 * 16];

// The outcome of a second run's edit or duplicate over what the first run left: each row it picks (by its id
// before either) edited or copied as the first left it, or as it was. Other operations: their outcome over the state
// before.
Fuzz::ModelOutcome EditsOver(const Operation& second, const Fuzz::ModelOutcome& first, const Input& input,
                             const Fuzz::LibrarySnapshot& before)
{
    const bool edit = second.kind == Kind::Rename || second.kind == Kind::Tag || second.kind == Kind::Untag ||
                      second.kind == Kind::Metadata;
    if(!edit && second.kind != Kind::Duplicate)
        return Expect(second, input, before);
    Fuzz::ModelOutcome outcome;
    if((second.kind == Kind::Tag || second.kind == Kind::Untag) && HoldsSeparator(second.tags))
        return outcome;
    const std::map<int64_t, std::string> uuids = UuidsById(before);
    for(const int64_t id : IdList(PickedRows(second, before), before, edit ? before.rows.size() : 8))
    {
        const std::string& uuid = uuids.at(id);
        const auto changed = first.choices.find(uuid);
        std::vector<std::optional<Fuzz::ModelSound>> bases{input.model.Known(uuid)};
        if(changed != first.choices.end())
            bases.insert(bases.end(), changed->second.begin(), changed->second.end());
        for(const std::optional<Fuzz::ModelSound>& base : bases)
        {
            if(!base || (!edit && base->owner != Fuzz::ModelOwner::User))
                continue;
            Fuzz::ModelSound sound = *base;
            sound.bytes.reset(); // an edit rewrites its object information; a copy carries its new UUID
            if(edit)
            {
                ApplyEdit(second, sound);
                if(second.kind == Kind::Rename)
                {
                    sound.body.reset();
                    sound.storedNameFollows = true;
                }
                outcome.Allow(uuid, sound);
                continue;
            }
            sound.rowId = 0;
            sound.nameKnown = !second.rename; // its unique name counts the names this run wrote
            outcome.newSounds.push_back(sound);
        }
    }
    return outcome;
}

// The operation here, paused at a step while a second process (started before, with no library open, or with it
// set up before the run here when openedBefore) sets up, rebuilds, imports or deletes; then set-up here. Every row
// ends as before, or as either operation or both leave it; the files agree with the rows.
bool RunBesideSecond(const Operation& op, const Operation& secondAsked, long pauseAt, Input& input,
                     bool openedBefore = false)
{
    Operation second = secondAsked;
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 1000 + 2 * (CostOf(op, input) + CostOf(second, input)))) // the pause may last 1 s
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    // The second waits for this run's lock, so it runs after it, if at all. Its delete picks row ids before
    // either runs: past the ids in use, it may take the rows this one adds; after this one's rebuild, which
    // numbers the rows anew, any row.
    int64_t lastId = 0;
    for(const auto& [uuid, row] : before.rows)
        lastId = std::max(lastId, row.rowId);
    // Its edits and copies pick only rows there were: those of this run come with names the model cannot foresee.
    if(second.kind != Kind::Delete)
        second.lastRow = lastId;
    const Orvane::SparseSet<int64_t> secondPicks = PickedRows(second, before);
    const bool renumbered = op.kind == Kind::Rebuild && second.kind == Kind::Delete;
    const bool reachesNew = second.kind == Kind::Delete && secondPicks.GetNumRanges() > 0 &&
                            secondPicks.GetRange(secondPicks.GetNumRanges() - 1).end > lastId + 1;
    const Fuzz::ModelOutcome firstOutcome = Expect(op, input, before);
    Fuzz::ModelOutcome secondOutcome = EditsOver(second, firstOutcome, input, before);
    // Its import meets the rows as this run leaves them: a row this one deletes comes back as a new row.
    if(second.kind == Kind::ImportFolder || second.kind == Kind::ImportFile || second.kind == Kind::Buffer ||
       second.kind == Kind::Buffers)
    {
        const Fuzz::SoundLibraryModel kept = input.model;
        for(const auto& [uuid, options] : firstOutcome.choices)
            if(std::all_of(options.begin(), options.end(), [](const auto& option) { return !option; }))
                input.model.rows.erase(uuid);
        secondOutcome = Expect(second, input, before);
        input.model = kept;
    }
    // The unique names the second gives count the names this run has written.
    if(second.makeUnique)
        for(Fuzz::ModelSound& sound : secondOutcome.newSounds)
            sound.nameKnown = false;
    std::vector<Fuzz::ModelOutcome> outcomes =
        input.model.Beside(firstOutcome, secondOutcome, reachesNew || renumbered);
    if(renumbered)
        for(const auto& [uuid, sound] : input.model.rows)
        {
            outcomes.back().choices[uuid] = {sound, std::nullopt};
        }
    const auto userBefore = UserEntriesNow(input);
    std::set<std::string> movable = Movable(op, input);
    const std::set<std::string> secondMovable = Movable(second, input);
    movable.insert(secondMovable.begin(), secondMovable.end());

    TurnPipes pipes;
    if(!pipes.Open())
        return true;
    Space().Stop();
    const bool throughLink = ThroughLink(pauseAt);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        pipes.InChild();
        steps = StepState();
        if(openedBefore)
        {
            Space().Start(false, throughLink);
            pipes.Answer('r');
        }
        if(pipes.AwaitTurn() == 0)
            ::_exit(0);
        lockWaitAnswer = pipes.done[1];
        if(!openedBefore)
            Space().Start(false, throughLink);
        if(second.kind != Kind::SetUp)
            Execute(second, input, *Space().library, before);
        lockWaitAnswer = -1;
        pipes.Answer('d');
        ::_exit(0);
    }
    pipes.InParent();
    Space().children.push_back(child);
    if(openedBefore)
    {
        // Its library set up before this one's.
        if(!pipes.Answered(childMilliseconds))
            Fail("time", "the second process did not set up within 20 s");
    }
    size_t stage = 0; // 1 from the commit, 2 once the placements are synced
    const auto letSecondRun = [&]
    {
        if(beforeSecondTurn)
            beforeSecondTurn();
        pipes.LetGo('g');
        // It may wait for this run's lock: then it says so at once ('w'), or after 1 s it is taken to, and this run
        // goes on; 'd' when its turn is over.
        char answer = 0;
        const bool ended = pipes.Answered(1000, &answer) && answer == 'd';
        secondOutcomes[6 * (static_cast<size_t>(second.kind) % 16) + 2 * stage + (ended ? 1 : 0)]++;
    };
    Space().Start();
    steps = StepState();
    steps.pauseAt = pauseAt;
    steps.pause = letSecondRun;
    steps.onImportStep = [&](Orvane::SoundLibrary::ImportStep step)
    {
        if(step == Orvane::SoundLibrary::ImportStep::Committed)
            stage = 1;
        else if(step == Orvane::SoundLibrary::ImportStep::RenamesSynced && stage == 1)
            stage = 2;
        if(besideImportStep)
            besideImportStep(step);
    };
    steps.armed = true;
    Execute(op, input, *Space().library, before);
    const bool paused = steps.pause == nullptr;
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  the second process took its turn %s\n",
                     paused ? "at the step" : "after the run: it had no such step");
    steps = StepState();
    if(!paused)
        letSecondRun();
    int status = 0;
    const bool ended = EndChild(child, childMilliseconds, status);
    pipes.Close();
    if(!ended)
        Fail("time", "the second process did not end within 20 s of this one's run");
    CheckChildStatus(status, "second process");
    Space().Stop();
    Space().ClearRegistry();
    Space().Start();
    CheckAfter(outcomes, input, userBefore, movable);
    return true;
}
} // namespace
