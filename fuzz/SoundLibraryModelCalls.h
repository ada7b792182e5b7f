// The operations of SoundLibraryModelFuzzer.cpp on the library's other calls, and the states around them: imports of
// several buffers, updates of object information, deletes by data type, remaps of multisample references, exports
// (each here, in a child killed at a step, or with a file call failing), the collection preload preferences, views
// paged on another thread while a write waits at a step, opens and writes that fail, and a second process that had
// the library open before the run here. Built on SoundLibraryModelStates.h, whose runners it uses.

#pragma once

#include "SoundLibraryModelLibraryStates.h"

#include "Engine/SoundDatabaseViewBase.h"

#include <iterator>

namespace
{
// Opcodes 240-255 are the operations below, the next byte choosing one; the inputs kept before them use no opcode
// in that range, so they run as they did.
bool IsCallOpcode(uint8_t opcode)
{
    return opcode >= 240;
}

enum class CallKind
{
    Buffers,
    ObjectInfo,
    DeleteType,
    Remap,
    Export,
    Preload,
    PagedView,
    Killed,
    FailingIo,
    SecondOpen,
    Torn,
    DamagedDuplicate, // chosen by the byte damageCallBytes, the three below by the next three
    PowerLoss,
    TamperedFile,
    PausedRead,
    LostCommit,    // chosen by the byte lostCommitByte
    LostEdit,      // chosen by the byte lostEditByte
    SwappedSource, // chosen by the byte swappedSourceByte
    LongSource,    // chosen by the byte longSourceByte
    Count
};
const char* const callNames[] = {"buffers",     "object-info",       "delete-type",    "remap",         "export",
                                 "preload",     "paged-view",        "killed",         "failing-io",    "second-open",
                                 "torn",        "damaged-duplicate", "power-loss",     "tampered-file", "paused-read",
                                 "lost-commit", "lost-edit",         "swapped-source", "long-source"};
// The four choice bytes from here, and the byte lostCommitByte, take the operations added after the inputs kept before
// (none used such a byte); the others choose among the first eleven as before.
constexpr uint32_t damageCallBytes = 248;
constexpr uint32_t damageCallCount = 4;
constexpr uint32_t lostCommitByte = 246;
// Bytes that no input kept before them chose (the others of 247-255 were: 252 by a torn input, 255 by many).
constexpr uint32_t lostEditByte = 247;
constexpr uint32_t swappedSourceByte = 253;
constexpr uint32_t longSourceByte = 254;

// The writes of this file's calls, for kills and failing calls.
const Kind callWrites[] = {Kind::Buffers, Kind::ObjectInfo, Kind::DeleteType, Kind::Remap};

// ---------------------------------------------------------------------------------------------------------------
// The collection preload preferences

/** Sets the preload flag of a collection (a bank's or collection file's id, known to the library or not), then the
    library is set up anew: a known collection has the flag set, told once to the listeners when it changed, and
    keeps it through the set-up (the preferences file); an unknown one reads false and nobody hears of it. Rows and
    files do not change. */
bool RunPreload(const Poco::UUID& collection, bool preload, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * (20 + input.model.rows.size())))
        return false;
    const auto userBefore = UserEntriesNow(input);
    struct Told : Orvane::SoundLibraryBase::Listener
    {
        std::vector<std::pair<Poco::UUID, bool>> changes;
        void SoundLibrarySampleCollectionPreloadChanged(Orvane::SoundLibraryBase*, const Poco::UUID& uuid,
                                                        bool flag) override
        {
            changes.emplace_back(uuid, flag);
        }
    } told;
    Orvane::SoundLibrary& library = *Space().library;
    Orvane::SoundLibraryBase::SampleCollectionInfo info;
    const bool known = library.GetSampleCollectionInfo(collection, info);
    const bool was = library.GetSampleCollectionPreload(collection);
    library.listeners.Add(&told);
    const bool answered = library.SetSampleCollectionPreload(collection, preload);
    library.listeners.Remove(&told);
    const std::string what = "collection " + UuidText(collection) + (known ? " (known)" : " (unknown)");
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  %s: preload %d set to %d, told %zu\n", what.c_str(), was, preload, told.changes.size());
    if(!answered)
        Fail("answer", "setting the preload flag of " + what + " answered failure");
    if(library.GetSampleCollectionPreload(collection) != (known && preload))
        Fail("answer", "the preload flag of " + what + " reads " +
                           (library.GetSampleCollectionPreload(collection) ? "true" : "false") +
                           " after it was set to " + (preload ? "true" : "false"));
    const size_t expectedTold = known && was != preload ? 1 : 0;
    if(told.changes.size() != expectedTold ||
       (expectedTold == 1 && (told.changes.front().first != collection || told.changes.front().second != preload)))
        Fail("notifications", "setting the preload flag of " + what + " from " + (was ? "true" : "false") + " to " +
                                  (preload ? "true" : "false") + " told " + std::to_string(told.changes.size()) +
                                  " changes");
    Space().Stop();
    Space().Start();
    Orvane::SoundLibrary& again = *Space().library;
    if(known && again.GetSampleCollectionInfo(collection, info) &&
       again.GetSampleCollectionPreload(collection) != preload)
        Fail("model",
             "the preload flag of " + what + " set to " + (preload ? "true" : "false") + " is lost across a set-up");
    CheckAfter({input.model.Unchanged()}, input, userBefore, {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Views paged while a write waits

/** What a reader on another thread saw of a view of the whole table, paged. */
struct PagedRead
{
    int count = -1;
    std::vector<int64_t> ids;      // the rows of the pages, in view order
    std::vector<std::string> rows; // their UUIDs
    std::vector<std::string> problems;
    std::map<std::string, std::string> files; // the bytes of each file read while the write waited, by UUID
    bool whilePaused = false;                 // the whole read ran while the write waited
};

/** Pages a new view of every row (pageRows at a time), reading each page's rows' files through the committed-file
    lookup while the write waits (writerGoing tells when it no longer does: what was read then is not checked). */
PagedRead PageView(Orvane::SoundLibrary& library, int pageRows, const std::atomic<bool>& writerGoing)
{
    PagedRead read;
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = library.CreateView();
    if(view == nullptr)
    {
        read.problems.push_back("no view");
        return read;
    }
    read.count = view->CountResults();
    for(int first = 0; first < read.count; first += pageRows)
    {
        google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
        view->ReadRecords(records, pageRows, first);
        const bool paused = !writerGoing;
        for(const Orvane::SoundDatabase::Record& record : records)
        {
            Poco::UUID uuid;
            Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
            read.ids.push_back(record.id());
            read.rows.push_back(UuidText(uuid));
            if(!paused || !HasOwnLibraryFile(library, record))
                continue;
            const CommittedRead file = ReadCommittedFile(library, uuid);
            VelkProtocolMessage::ObjectInfo stored;
            const std::string row = "row " + std::to_string(record.id()) + " (" + UuidText(uuid) + ")";
            if(!file.found)
                read.problems.push_back(row + " was paged without its file" +
                                        (file.cannotTell ? " (the library could not tell where it is)" : ""));
            else if(!Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(file.bytes, &stored))
                read.problems.push_back(row + " was paged with a file that does not read");
            else if(stored.uuid() != record.info().uuid() || stored.name() != record.info().name())
                read.problems.push_back(row + " was paged named '" + record.info().name().substr(0, 40) +
                                        "' over a file named '" + stored.name().substr(0, 40) + "'");
            else
                read.files[UuidText(uuid)] = file.bytes;
        }
    }
    read.whilePaused = !writerGoing;
    return read;
}

/** The write here, paused at its N-th step while a thread of this process pages a view of every row (the write
    waits for that read, up to 1 s: a read may wait for the write's placements). Every row paged while the write
    waited had its file; while the write had staged files and committed nothing, each was the file before the write;
    the count, and the rows of a read made wholly while it waited, are those of the state before the write or after
    it. */
bool RunPagedView(const Operation& op, long pauseAt, int pageRows, Input& input)
{
    std::thread reader;
    PagedRead read;
    std::atomic<bool> done{false}, writerGoing{false};
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const std::set<std::string> journalsBefore = ImportJournals();
    bool committed = false; // a run of the write committed before the pause
    unsigned staged = 0;    // the files the write had staged without a commit, at the pause
    steps = StepState();
    steps.pauseAt = pauseAt;
    steps.onImportStep = [&](Orvane::SoundLibrary::ImportStep step)
    {
        committed = committed || step == Orvane::SoundLibrary::ImportStep::Committed ||
                    step == Orvane::SoundLibrary::ImportStep::RebuildCommitted;
    };
    steps.pause = [&]
    {
        // The step hook notes a commit before the step it counts: a pause at it is after the commit.
        if(!committed && steps.stage < Committed && steps.staged > 0)
        {
            staged = steps.staged;
            for(const std::string& journal : ImportJournals())
                if(journalsBefore.count(journal) == 0 && RunMayHaveCommitted(RunOfJournal(journal)))
                    staged = 0; // its rows committed, the hook not yet told
        }
        Orvane::SoundLibrary* library = Space().library;
        reader = std::thread(
            [&, library]
            {
                read = PageView(*library, pageRows, writerGoing);
                done = true;
            });
        for(int waited = 0; waited < 1000 && !done; ++waited)
            ::usleep(1000);
        writerGoing = true;
    };
    armAroundExecute = [](bool armed) { steps.armed = armed; };
    const bool ran = RunHere(op, input);
    armAroundExecute = nullptr;
    steps = StepState();
    if(reader.joinable())
        reader.join();
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  a view counted %d rows and paged %zu, %s; the write had %s\n", read.count,
                     read.ids.size(),
                     read.count < 0     ? "never: the write had no such step"
                     : read.whilePaused ? "all while the write waited"
                                        : "some once the write went on",
                     staged > 0 ? (std::to_string(staged) + " files staged and no commit").c_str()
                                : "a commit, or no file staged");
    if(!ran || read.count < 0)
        return ran;
    for(const std::string& problem : read.problems)
        Fail("reads", problem);
    // Before the commit every file read is the committed one: never the file the write was staging.
    for(const auto& [uuid, bytes] : read.files)
    {
        const auto was = before.rows.find(uuid);
        if(staged > 0 && was != before.rows.end() && was->second.hasOwnFile && bytes != was->second.fileBytes)
            Fail("reads", "the sound " + uuid + " was paged, while the write had " + std::to_string(staged) +
                              " files staged and had not committed, with a file that is not its committed one (" +
                              std::to_string(bytes.size()) + " bytes, the committed " +
                              std::to_string(was->second.fileBytes.size()) + ")");
    }
    const Fuzz::LibrarySnapshot after = LibraryNow(input);
    const auto idsOf = [](const Fuzz::LibrarySnapshot& snapshot)
    {
        std::vector<int64_t> ids;
        for(const auto& [uuid, row] : snapshot.rows)
            ids.push_back(row.rowId);
        std::sort(ids.begin(), ids.end());
        return ids;
    };
    const std::vector<int64_t> idsBefore = idsOf(before), idsAfter = idsOf(after);
    // ImportFromBuffers commits each buffer in a run of its own: paused between two of them, the library holds the
    // rows every run keeps and some of those the write adds or takes away, no others.
    std::vector<int64_t> kept, either;
    std::set_intersection(idsBefore.begin(), idsBefore.end(), idsAfter.begin(), idsAfter.end(),
                          std::back_inserter(kept));
    std::set_union(idsBefore.begin(), idsBefore.end(), idsAfter.begin(), idsAfter.end(), std::back_inserter(either));
    const bool runs = op.kind == Kind::Buffers;
    const auto count = static_cast<size_t>(read.count);
    if(count != idsBefore.size() && count != idsAfter.size() &&
       !(runs && count >= kept.size() && count <= either.size()))
        Fail("reads", "a view counted " + std::to_string(read.count) + " rows while the write waited at step " +
                          std::to_string(pauseAt) + ", neither the " + std::to_string(idsBefore.size()) +
                          " before it nor the " + std::to_string(idsAfter.size()) + " after it");
    std::vector<int64_t> paged = read.ids;
    std::sort(paged.begin(), paged.end());
    const bool betweenRuns = runs && std::includes(either.begin(), either.end(), paged.begin(), paged.end()) &&
                             std::includes(paged.begin(), paged.end(), kept.begin(), kept.end());
    if(read.whilePaused && paged != idsBefore && paged != idsAfter && !betweenRuns)
        Fail("reads", "a view paged " + std::to_string(paged.size()) + " rows " + std::to_string(pageRows) +
                          " at a time while the write waited at step " + std::to_string(pauseAt) +
                          ", neither the rows before it nor those after it");
    return ran;
}

// ---------------------------------------------------------------------------------------------------------------
// Opens and writes that fail

enum class IoFailure
{
    Open,      // the N-th open fails
    Write,     // the N-th write fails
    ShortWrite // the N-th write writes one byte at most
};

/** The operation here, its N-th open or write (the library's files, the database's and an import's sources alike)
    failing with the error, or writing short; then set-up. A failure answered leaves the state before or after (an
    import or a rebuild: before, no source moved); success, the state after. A folder import may skip the source
    whose read failed, or the folder whose listing did: the state after is then that of the import without what
    that entry of its skipped files holds. A call never reached answers as it would without the failure. */
bool RunFailingIo(const Operation& op, IoFailure failure, long failAt, int error, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, 2 * CostOf(op, input)))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const bool import = op.kind == Kind::ImportFolder || op.kind == Kind::ImportFile;
    const std::vector<const Source*> sources = import ? ReachedSources(op, input) : std::vector<const Source*>();
    const std::set<std::string> movable = Movable(op, input);
    Fuzz::ModelOutcome outcome = Expect(op, input, before);
    if(op.kind == Kind::Duplicate)
    {
        // A source that cannot be read is a copy that fails; the others' unique names may move up.
        outcome.requiredNewSounds = 0;
        for(Fuzz::ModelSound& copy : outcome.newSounds)
            copy.nameKnown = !op.rename;
    }
    if(op.kind == Kind::Remap)
        for(auto& [uuid, options] : outcome.choices)
            options.push_back(input.model.Known(uuid)); // a file that cannot be read or staged keeps its bytes
    const std::optional<bool> success = ExpectedSuccess(op, input, sources);
    const auto userBefore = UserEntriesNow(input);
    Answer answer;
    steps = StepState();
    steps.ioFailAt = failAt;
    steps.ioFailure = static_cast<int>(failure);
    steps.failErrno = error;
    steps.ioArmed = true;
    Execute(op, input, *Space().library, before, &answer);
    const bool reached = steps.ioCounted >= failAt;
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
    {
        std::fprintf(stderr, "  %ld calls counted, the failing one %s; answered %s\n", steps.ioCounted,
                     reached ? "reached" : "not reached", answer.ok ? "success" : "failure");
        for(const std::string& skipped : answer.result.skipped_files)
            std::fprintf(stderr, "  skipped file %s\n", skipped.c_str());
    }
    steps = StepState();
    Space().Stop();
    Space().Start();
    if(answer.given && !reached && success && answer.ok != *success)
        Fail("answer", std::string(kindNames[static_cast<int>(op.kind)]) + " answered " +
                           (answer.ok ? "success" : "failure") + " with no call failed");
    if(answer.given && answer.ok && op.kind == Kind::ImportFolder)
    {
        // The import as it is, or without what one entry of its skipped files holds (a source whose read failed,
        // or a folder whose listing did), which stays where it is.
        const std::string folder = input.folders[op.folderIndex % input.folders.size()] + "/";
        const std::set<std::string> skipped(answer.result.skipped_files.begin(), answer.result.skipped_files.end());
        std::vector<Fuzz::ModelOutcome> outcomes{outcome};
        std::set<std::string> moved = movable;
        for(const std::string& entry : skipped)
        {
            const std::string path = folder + entry;
            std::vector<const Source*> without;
            for(const Source* source : sources)
                if(source->path != path && source->path.compare(0, path.size() + 1, path + "/") != 0)
                    without.push_back(source);
                else
                    moved.erase(source->path);
            if(reached && without.size() < sources.size())
                outcomes.push_back(ImportOutcome(without, op.makeUnique, input.model, false));
        }
        // A source listed itself is no stored sound the import took.
        std::vector<const Source*> kept;
        for(const Source* source : sources)
            if(!reached || skipped.count(source->path.substr(std::min(folder.size(), source->path.size()))) == 0)
                kept.push_back(source);
        const Fuzz::LibrarySnapshot after = CheckAfter(outcomes, input, userBefore, moved);
        // A placement or its sync that failed leaves files for the next set-up.
        Orvane::SoundLibraryBase::ImportResult result = answer.result;
        if(reached)
            result.files_waiting.clear();
        CheckImportAnswer(op, input, kept, outcome, before, after, result);
    }
    else if(answer.given && answer.ok && op.kind != Kind::Duplicate)
        CheckAfter({outcome}, input, userBefore, movable);
    else if(import || op.kind == Kind::Rebuild)
        CheckAfter({input.model.Unchanged()}, input, userBefore, {}); // nothing moved either
    else
        CheckAfter({outcome, input.model.Unchanged()}, input, userBefore, {});
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Torn journals and staged files

// The regular files at the library's own paths (no hidden name; not the database's files and the lock beside it):
// where a run writes a file in place, as a duplicate writes its copies.
std::set<std::string> FilesInPlace()
{
    std::set<std::string> files;
    std::error_code error;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if(!name.empty() && name[0] != '.' && it->path().parent_path() != InternalFolder() &&
           it->is_regular_file(error))
            files.insert(it->path().string());
    }
    return files;
}

/** Cuts the journal (or a staged file that is no link to a moved source) of a killed run that did not commit short, at
   `at` modulo its size, or overwrites 8 bytes there; the entry chosen by `at` among those there are. A committed run
   synced both before its commit, so no crash tears them: those are left. So is a staged file that holds a moved
   source's bytes (movedBytes): the source itself, staged by a rename, which the run never wrote. Nor is the journal
   of a run that renamed a moved source (one of movedSources gone from its path): the run syncs the journal that
   names a source before it renames it; nor that of a run that wrote a file in place (one not in inPlaceBefore): the
   run syncs the journal that names its new files before it writes any. What it did, or why nothing. */
std::string TearRunFile(bool journal, bool overwrite, uint32_t at, const std::set<std::string>& movedBytes,
                        const std::set<std::string>& movedSources, const std::set<std::string>& inPlaceBefore)
{
    if(journal)
    {
        for(const std::string& source : movedSources)
            if(!fs::exists(fs::symlink_status(source)))
                return "a moved source left its path: the journal that gives it back was synced before, no crash tears "
                       "it";
        for(const std::string& file : FilesInPlace())
            if(inPlaceBefore.count(file) == 0)
                return "a file was written in place: the journal that removes it was synced before, no crash tears it";
    }
    std::vector<std::string> files;
    std::error_code error;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
    {
        const std::string name = it->path().filename().string();
        if(!it->is_regular_file(error) || name.empty() || name[0] != '.')
            continue;
        const bool isJournal = name.rfind(".import-journal", 0) == 0;
        // A file with more than one name is not one the run wrote (a move stages a copy): nothing of it to tear.
        struct stat status;
        if(isJournal == journal && (isJournal || name.find(".import-") != std::string::npos) &&
           ::stat(it->path().c_str(), &status) == 0 && status.st_nlink == 1 &&
           (isJournal || movedBytes.count(FileBytes(it->path().string())) == 0))
            files.push_back(it->path().string());
    }
    if(files.empty())
        return "no file of the run to tear";
    std::sort(files.begin(), files.end());
    const std::string& file = files[at % files.size()];
    // The run: ".import-journal-<run>", or ".<target>.import-<run>-<number>" and the temporary files of rewrites.
    const std::string name = fs::path(file).filename().string();
    std::string run;
    if(journal)
        run = RunOfJournal(file);
    else
    {
        const size_t from = name.find(".import-") + std::string(".import-").size();
        const size_t to = name.find('-', name.find('-', name.find('-', name.find('-', from) + 1) + 1) + 1);
        run = name.substr(from, to == std::string::npos ? std::string::npos : to - from);
    }
    if(RunMayHaveCommitted(run))
        return "the run committed (or the database does not tell): its files are not torn";
    const uintmax_t size = fs::file_size(file, error);
    const uintmax_t offset = size == 0 ? 0 : at % size;
    if(overwrite)
    {
        std::fstream stream(file, std::ios::binary | std::ios::in | std::ios::out);
        stream.seekp(static_cast<std::streamoff>(offset));
        stream.write("\xa5\xa5\xa5\xa5\xa5\xa5\xa5\xa5",
                     static_cast<std::streamsize>(std::min<uintmax_t>(8, size - offset)));
    }
    else
        fs::resize_file(file, offset, error);
    return std::string(overwrite ? "overwrote 8 bytes at " : "cut to ") + std::to_string(offset) + " of " +
           std::to_string(size) + " bytes: " + fs::path(file).filename().string();
}

/** The operation in a child killed at the kill point; its journal or a staged file is torn before set-up here.
    Nothing committed is lost and nothing uncommitted shown: the state before or the state after. */
bool RunTorn(const Operation& op, const KillPoint& killAt, bool journal, bool overwrite, uint32_t at, Input& input)
{
    const std::set<std::string> movedSources = Movable(op, input);
    std::set<std::string> movedBytes;
    for(const std::string& source : movedSources)
        movedBytes.insert(FileBytes(source));
    const std::set<std::string> inPlaceBefore = FilesInPlace();
    return RunKilled(op, killAt, input,
                     [&]
                     {
                         const std::string torn =
                             TearRunFile(journal, overwrite, at, movedBytes, movedSources, inPlaceBefore);
                         if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
                             std::fprintf(stderr, "  %s\n", torn.c_str());
                     });
}

// ---------------------------------------------------------------------------------------------------------------
// Decoding

// At its commit (an even byte), or 1-3 steps after it (an odd one): a duplicate's journal's mark and the placements'
// sync are steps.
KillPoint ReadKillAroundCommit(uint32_t byte)
{
    return byte % 2 == 0 ? KillPoint{KillPlace::Commit, 1 + static_cast<long>(byte / 2 % 16)}
                         : KillPoint{KillPlace::Placing, 1 + static_cast<long>(byte / 2 % 3)};
}

/** Reads and runs one operation of this file (its opcode read); false when the input's budget is spent. */
bool RunCallOperation(Reader& in, Input& input, const std::string& label, size_t start,
                      const std::function<void(const std::string&)>& keep)
{
    const uint32_t choice = in.Byte();
    if(choice == libraryStatesByte)
        return RunLibraryStateOperation(in, input, label, start, keep);
    const auto kind =
        choice == lostCommitByte      ? CallKind::LostCommit
        : choice == lostEditByte      ? CallKind::LostEdit
        : choice == swappedSourceByte ? CallKind::SwappedSource
        : choice == longSourceByte    ? CallKind::LongSource
        : choice >= damageCallBytes && choice < damageCallBytes + damageCallCount
            ? static_cast<CallKind>(static_cast<uint32_t>(CallKind::DamagedDuplicate) + (choice - damageCallBytes))
            : static_cast<CallKind>(choice % static_cast<uint32_t>(CallKind::DamagedDuplicate));
    if(!OperationAllowed(callNames[static_cast<int>(kind)]))
        return true;
    currentOperation = label + " (" + callNames[static_cast<int>(kind)] + ")";
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "%s\n", currentOperation.c_str());
    switch(kind)
    {
    case CallKind::Buffers:
    case CallKind::ObjectInfo:
    case CallKind::DeleteType:
    case CallKind::Remap:
    case CallKind::Export:
    {
        static const Kind kinds[] = {Kind::Buffers, Kind::ObjectInfo, Kind::DeleteType, Kind::Remap, Kind::Export};
        const Operation op = ReadOperation(in, kinds[static_cast<int>(kind)], input);
        keep(in.Span(start, in.Position()));
        return RunHere(op, input);
    }
    case CallKind::Preload:
    {
        Poco::UUID collection;
        const uint32_t choice = in.Below(6);
        if(choice < 3)
            collection = Poco::UUID(BankFileUuid(banks[choice]));
        else if(choice < 5)
            collection = Poco::UUID(CollectionFileUuid(collections[choice - 3]));
        else
            collection = UserUuid(0);
        const bool preload = in.Below(2) == 1;
        keep(in.Span(start, in.Position()));
        return RunPreload(collection, preload, input);
    }
    case CallKind::PagedView:
    {
        static const Kind writes[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Buffer,    Kind::Rename,
                                      Kind::Tag,          Kind::Delete,     Kind::Duplicate, Kind::Rebuild,
                                      Kind::Buffers,      Kind::ObjectInfo, Kind::DeleteType};
        const Kind inner = writes[in.Below(11)];
        const long pauseAt = 1 + in.Byte() % 32;
        const int pageRows = 1 + static_cast<int>(in.Below(8));
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + " paused at step " +
                            std::to_string(pauseAt) + ", " + std::to_string(pageRows) + " rows a page";
        keep(in.Span(start, in.Position()));
        return RunPagedView(op, pauseAt, pageRows, input);
    }
    case CallKind::Killed:
    {
        const Kind inner = callWrites[in.Below(4)];
        const uint32_t killByte = in.Byte();
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + " " + KillChoiceName(killByte);
        keep(in.Span(start, in.Position()));
        return RunKilledAsChosen(op, killByte, input);
    }
    case CallKind::FailingIo:
    {
        // The file calls of the library's steps (as failing-call), or its opens and writes. The imports and the
        // rebuild came last: a byte below 11 picks as before them, and the inputs kept before use no other.
        static const Kind inners[] = {Kind::Buffer,     Kind::Buffers,    Kind::Rename, Kind::Tag,
                                      Kind::Untag,      Kind::Metadata,   Kind::Delete, Kind::Duplicate,
                                      Kind::ObjectInfo, Kind::DeleteType, Kind::Remap,  Kind::ImportFolder,
                                      Kind::ImportFile, Kind::Rebuild};
        const Kind inner = inners[in.Below(14)];
        const uint32_t how = in.Below(4);
        const long failAt = 1 + in.Byte() % 64;
        static const int errors[] = {ENOSPC, EIO, EACCES};
        const int error = errors[in.Below(3)];
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        static const char* const hows[] = {"open", "write", "short write", "step call"};
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + ", " + hows[how] + " " +
                            std::to_string(failAt) +
                            (how == 2 ? "" : std::string(" failing with ") + std::strerror(error));
        keep(in.Span(start, in.Position()));
        if(how == 3)
            return RunFailingCall(op, failAt, error, input);
        return RunFailingIo(op, static_cast<IoFailure>(how), failAt, error, input);
    }
    case CallKind::Torn:
    {
        static const Kind inners[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Buffer,
                                      Kind::Buffers,      Kind::Rename,     Kind::Tag,
                                      Kind::Delete,       Kind::Duplicate,  Kind::ObjectInfo};
        const Kind inner = inners[in.Below(9)];
        const KillPoint killAt = ReadKillPoint(in.Byte());
        const bool journal = in.Below(2) == 0;
        const bool overwrite = in.Below(2) == 0;
        const uint32_t low = in.Byte();
        const uint32_t at = low | static_cast<uint32_t>(in.Byte()) << 8;
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + " killed " +
                            KillPointName(killAt) + ", its " + (journal ? "journal " : "staged file ") +
                            (overwrite ? "overwritten" : "cut short");
        keep(in.Span(start, in.Position()));
        return RunTorn(op, killAt, journal, overwrite, at, input);
    }
    case CallKind::DamagedDuplicate:
    {
        const KillPoint kill = ReadKillAroundCommit(in.Byte());
        DamagedSetUp damage = ReadDamagedSetUp(in, 1);
        const Operation op = ReadOperation(in, Kind::Duplicate, input);
        if(!Allowed(Kind::Duplicate))
            return true;
        static const char* const damages[] = {"", "pages overwritten", "cut short", "removed"};
        currentOperation += " killed " + KillPointName(kill) + ", its database " +
                            damages[static_cast<int>(damage.damage)] + " at page byte " + std::to_string(damage.page);
        keep(in.Span(start, in.Position()));
        return RunDamagedAfterDuplicate(op, kill, damage, input);
    }
    case CallKind::PowerLoss:
    {
        static const Kind inners[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Buffer,    Kind::Rename,
                                      Kind::Tag,          Kind::Delete,     Kind::Duplicate, Kind::Buffers};
        const Kind inner = inners[in.Below(8)];
        // As for `kill`, the bytes 160-191 lose the power before each step in turn.
        const uint32_t stepByte = in.Byte();
        const long step = 1 + stepByte % 48;
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        currentOperation +=
            std::string(" of ") + kindNames[static_cast<int>(inner)] + (op.move ? " moving its sources" : "") +
            (KillsAtEachStep(stepByte) ? " before each step in turn" : " before step " + std::to_string(step));
        keep(in.Span(start, in.Position()));
        return KillsAtEachStep(stepByte) ? RunPowerLossAtEachStep(op, input) : RunPowerLoss(op, step, input);
    }
    case CallKind::TamperedFile:
    {
        const uint32_t pick = in.Byte();
        const auto how = static_cast<Tamper>(in.Below(3));
        const uint32_t low = in.Byte();
        const uint32_t at = low | static_cast<uint32_t>(in.Byte()) << 8;
        currentOperation += std::string(", a file ") + tamperNames[static_cast<int>(how)];
        keep(in.Span(start, in.Position()));
        return RunTamperedFile(pick, how, at, input);
    }
    case CallKind::PausedRead:
    {
        PausedRead read;
        read.user = 2 + in.Below(4);
        read.listAt = 1 + in.Byte() % 32;
        read.openAt = read.listAt + 1 + in.Byte() % 32;
        currentOperation += " listing at step " + std::to_string(read.listAt) + ", opening at step " +
                            std::to_string(read.openAt) + " of a version's run";
        keep(in.Span(start, in.Position()));
        return RunPausedRead(read, input);
    }
    case CallKind::LostCommit:
    {
        const KillPoint kill = ReadKillAroundCommit(in.Byte());
        const Operation op = ReadOperation(in, Kind::Duplicate, input);
        if(!Allowed(Kind::Duplicate))
            return true;
        currentOperation += " of a duplicate killed " + KillPointName(kill) + ", its commit record removed";
        keep(in.Span(start, in.Position()));
        return RunDamagedAfterDuplicate(op, kill, DamagedSetUp(), input, true);
    }
    case CallKind::LostEdit:
    {
        const KillPoint kill = ReadKillAroundCommit(in.Byte());
        static const Kind inners[] = {Kind::Rename, Kind::Tag, Kind::Untag, Kind::Metadata};
        const Kind inner = inners[in.Below(4)];
        DamagedSetUp damage = ReadDamagedSetUp(in, 1);
        const Operation op = ReadOperation(in, inner, input);
        if(!Allowed(inner))
            return true;
        static const char* const damages[] = {"", "pages overwritten", "cut short", "removed"};
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + " killed " +
                            KillPointName(kill) + ", its database " + damages[static_cast<int>(damage.damage)];
        keep(in.Span(start, in.Position()));
        return RunDamagedAfterDuplicate(op, kill, damage, input);
    }
    case CallKind::SwappedSource:
    {
        const Kind inner = in.Below(2) == 0 ? Kind::ImportFolder : Kind::ImportFile;
        Operation op = ReadOperation(in, inner, input);
        op.move = true;
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + " moving its sources";
        keep(in.Span(start, in.Position()));
        return RunSwappedSource(op, input);
    }
    case CallKind::LongSource:
    {
        const uint32_t pick = in.Byte();
        const uint32_t extra = 1 + 16 * in.Byte();
        const uint32_t how = in.Below(4);
        const Kind inner = how < 2 ? Kind::ImportFile : Kind::ImportFolder;
        if(!Allowed(inner))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(inner)] + (how % 2 == 1 ? " moving" : "") +
                            ", a stored sound " + std::to_string(extra) + " bytes past its header";
        keep(in.Span(start, in.Position()));
        return RunLongSource(pick, extra, how >= 2, how % 2 == 1, false, input);
    }
    default:
    {
        // A second process that opened the library before the run here imports buffers, imports a folder, edits,
        // duplicates, deletes, rebuilds or sets up again beside it. Its edits and copies pick rows by their ids
        // before either run: not beside a rebuild here, which numbers the rows anew.
        const Kind here = secondHere[in.Below(6)];
        static const Kind there[] = {Kind::Buffer,  Kind::Buffers,  Kind::ImportFolder, Kind::Delete,
                                     Kind::Rebuild, Kind::SetUp,    Kind::Rename,       Kind::Tag,
                                     Kind::Untag,   Kind::Metadata, Kind::Duplicate};
        Kind other = there[in.Below(11)];
        if(here == Kind::Rebuild && std::find(std::begin(there) + 6, std::end(there), other) != std::end(there))
            other = Kind::SetUp;
        const long pauseAt = 1 + in.Byte() % 32;
        const Operation op = ReadOperation(in, here, input);
        const Operation second = ReadOperation(in, other, input);
        if(!Allowed(here) || !Allowed(other))
            return true;
        currentOperation += std::string(" of ") + kindNames[static_cast<int>(here)] + " paused at step " +
                            std::to_string(pauseAt) + " for " + kindNames[static_cast<int>(other)];
        keep(in.Span(start, in.Position()));
        return RunBesideSecond(op, second, pauseAt, input, true);
    }
    }
}
} // namespace
