// Sequences of operations on one sound library, each checked against a model of what the library promises
// (SoundLibraryModel.h). One input is one sequence: a library in a folder of its own (the installed bank 5,
// collection 7 and two user's sounds), a folder of sources beside it and a folder of the user's other files. Each
// operation is an opcode byte and its arguments: write a source (stored sounds with any ids and texts, flat banks and
// collection files under their own or a variant name, bare object-information files, raw bytes, symbolic and hard
// links, FIFOs, folders), import a folder or a file by copy or move, import a buffer, rename, tag, untag or edit
// metadata over row sets (some far wider than the table), delete, duplicate, rebuild, set up again, restart, run an
// operation in a child killed at its N-th step, or run one while a second process sets up, rebuilds, imports or
// deletes at a chosen step. After every operation: the library agrees with its files, every row (its id, its texts,
// its file's stored messages) is one the model allows, the operation answered what the model expects and told its
// listeners of what it did once committed, no file outside the library changed but a moved source now in the
// library, no link lies in the library, every bank multisample's id resolves to itself, and the operation's
// processor time stays within a bound linear in its input, and so does its heap in the fuzz build. A difference
// aborts, naming the operation and what differs.
//
// Steps: the library's import step hook, and every rename, link, unlink, remove, folder made, open with O_CREAT and
// sync the process makes, count as steps of the operation under way; a kill and a second process's turn are placed
// by them. Opens and writes are counted apart, only by the operations that make one fail.
//
// Opcodes 200-239 are the operations of SoundLibraryModelStates.h, which reach the states around the runs: reads
// between a commit and its placements, a replaced lock file, damaged set-ups killed at a step, failing file calls,
// small import batches and files waiting behind a folder. Opcodes 240-255 are those of SoundLibraryModelCalls.h: the
// library's other calls (buffers, object information, deletes by type, remaps, exports, preload flags) and views
// paged at a write's step, failing opens and writes, a second process opened before the run, and torn journals.
//
// QUARVEL_MODEL_OPERATIONS (comma-separated operation names, default all) restricts the operations run, and
// QUARVEL_MODEL_SOURCES (sound, bank, bank-variant, collection, info, raw, link, hardlink, fifo, folder, outside)
// the sources written;
// QUARVEL_MODEL_IGNORE (comma-separated check names: consistency, model, answer, notifications, outside, links,
// resolution, time, memory, reads, recovery)
// reports those checks' differences without aborting, so that a run can look past a fault already known;
// QUARVEL_MODEL_TRACE names each operation on the error stream as it starts; QUARVEL_MODEL_EXPORT=<file> writes the
// operations and sources that ran as an input that runs the same without the narrowing.

#include "SoundLibraryModelCalls.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/uio.h>

#include <cstdarg>

namespace
{
// The mode argument of an open, given only with O_CREAT or O_TMPFILE.
mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

// An open that may make a file is a step; true when it is to fail (errno set) instead of running.
bool OpenSteps(int flags)
{
    return (flags & O_CREAT) != 0 && Step();
}

// The names of the operations the input ran, as the messages give them.
std::vector<std::string> operationsRun;

template <typename Function>
Function Real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C"
{
    // Steps: every call that places, removes, links, makes or syncs a file or folder (an open only with O_CREAT).
    // fuzz/CheckWrappedCalls.cmake fails when the library calls such a function that is not defined here.
    int rename(const char* from, const char* to)
    {
        static const auto real = Real<int (*)(const char*, const char*)>("rename");
        if(Step() || RefusesReplacing(AT_FDCWD, from, AT_FDCWD, to))
            return -1;
        return real(from, to);
    }
    int renameat(int fromFolder, const char* from, int toFolder, const char* to)
    {
        static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
        if(Step() || RefusesReplacing(fromFolder, from, toFolder, to))
            return -1;
        return real(fromFolder, from, toFolder, to);
    }
    // With RENAME_NOREPLACE the call refuses to replace a file by itself.
    int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags)
    {
        static const auto real = Real<int (*)(int, const char*, int, const char*, unsigned int)>("renameat2");
        if(Step() || ((flags & RENAME_NOREPLACE) == 0 && RefusesReplacing(fromFolder, from, toFolder, to)))
            return -1;
        return real(fromFolder, from, toFolder, to, flags);
    }
    int link(const char* from, const char* to)
    {
        static const auto real = Real<int (*)(const char*, const char*)>("link");
        if(Step())
            return -1;
        return real(from, to);
    }
    int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags)
    {
        static const auto real = Real<int (*)(int, const char*, int, const char*, int)>("linkat");
        if(Step())
            return -1;
        return real(fromFolder, from, toFolder, to, flags);
    }
    int unlink(const char* path)
    {
        static const auto real = Real<int (*)(const char*)>("unlink");
        if(Step())
            return -1;
        return real(path);
    }
    int unlinkat(int folder, const char* path, int flags)
    {
        static const auto real = Real<int (*)(int, const char*, int)>("unlinkat");
        if(Step())
            return -1;
        return real(folder, path, flags);
    }
    int remove(const char* path)
    {
        static const auto real = Real<int (*)(const char*)>("remove");
        if(Step())
            return -1;
        return real(path);
    }
    int mkdir(const char* path, mode_t mode)
    {
        static const auto real = Real<int (*)(const char*, mode_t)>("mkdir");
        if(Step())
            return -1;
        return real(path, mode);
    }
    int mkdirat(int folder, const char* path, mode_t mode)
    {
        static const auto real = Real<int (*)(int, const char*, mode_t)>("mkdirat");
        if(Step())
            return -1;
        return real(folder, path, mode);
    }
    int fsync(int fd)
    {
        static const auto real = Real<int (*)(int)>("fsync");
        if(Step())
            return -1;
        NoteSync(fd);
        return real(fd);
    }
    int fdatasync(int fd)
    {
        static const auto real = Real<int (*)(int)>("fdatasync");
        if(Step())
            return -1;
        NoteSync(fd);
        return real(fd);
    }
    int syncfs(int fd)
    {
        static const auto real = Real<int (*)(int)>("syncfs");
        if(Step())
            return -1;
        NoteSyncAll();
        return real(fd);
    }
    // Not a step: a second process says it waits for a lock (SayLockWait).
    int flock(int fd, int operation)
    {
        static const auto real = Real<int (*)(int, int)>("flock");
        const int result = real(fd, operation);
        if(result != 0 && errno == EWOULDBLOCK && (operation & LOCK_NB) != 0)
        {
            SayLockWait();
            errno = EWOULDBLOCK;
        }
        return result;
    }
    // Opens and writes count for the failing opens and writes, apart from the steps; an open with O_CREAT is also a
    // step, counted first. Named by their symbols: with 64-bit file offsets the headers' open, openat and pwrite are
    // open64, openat64 and pwrite64.
    int OpenFile(const char* path, int flags, ...) __asm__("open");
    int OpenFile64(const char* path, int flags, ...) __asm__("open64");
    int OpenFileAt(int folder, const char* path, int flags, ...) __asm__("openat");
    int OpenFileAt64(int folder, const char* path, int flags, ...) __asm__("openat64");
    ssize_t WriteFile(int fd, const void* bytes, size_t count) __asm__("write");
    ssize_t WriteFileAt(int fd, const void* bytes, size_t count, off_t offset) __asm__("pwrite");
    ssize_t WriteFileAt64(int fd, const void* bytes, size_t count, off_t offset) __asm__("pwrite64");
    ssize_t WriteParts(int fd, const struct iovec* parts, int count) __asm__("writev");

    int OpenFile(const char* path, int flags, ...)
    {
        static const auto real = Real<int (*)(const char*, int, ...)>("open");
        va_list arguments;
        va_start(arguments, flags);
        const mode_t mode = ModeOf(flags, arguments);
        va_end(arguments);
        return OpenSteps(flags) || OpenFails() ? -1 : real(path, flags, mode);
    }
    int OpenFile64(const char* path, int flags, ...)
    {
        static const auto real = Real<int (*)(const char*, int, ...)>("open64");
        va_list arguments;
        va_start(arguments, flags);
        const mode_t mode = ModeOf(flags, arguments);
        va_end(arguments);
        return OpenSteps(flags) || OpenFails() ? -1 : real(path, flags, mode);
    }
    int OpenFileAt(int folder, const char* path, int flags, ...)
    {
        static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
        va_list arguments;
        va_start(arguments, flags);
        const mode_t mode = ModeOf(flags, arguments);
        va_end(arguments);
        return OpenSteps(flags) || OpenFails() ? -1 : real(folder, path, flags, mode);
    }
    int OpenFileAt64(int folder, const char* path, int flags, ...)
    {
        static const auto real = Real<int (*)(int, const char*, int, ...)>("openat64");
        va_list arguments;
        va_start(arguments, flags);
        const mode_t mode = ModeOf(flags, arguments);
        va_end(arguments);
        return OpenSteps(flags) || OpenFails() ? -1 : real(folder, path, flags, mode);
    }
    // The system calls the library makes by number: openat2 (an open beneath a folder) is a step with O_CREAT, and
    // counts as an open; the others pass.
    long syscall(long number, ...)
    {
        static const auto real = Real<long (*)(long, ...)>("syscall");
        va_list arguments;
        va_start(arguments, number);
        long a[6];
        for(long& argument : a)
            argument = va_arg(arguments, long);
        va_end(arguments);
        if(number == SYS_openat2 && a[2] != 0)
        {
            const auto* how = reinterpret_cast<const open_how*>(a[2]);
            if(OpenSteps(static_cast<int>(how->flags)) || OpenFails())
                return -1;
        }
        return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
    ssize_t WriteFile(int fd, const void* bytes, size_t count)
    {
        static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
        return WriteFails(count) ? -1 : real(fd, bytes, count);
    }
    ssize_t WriteFileAt(int fd, const void* bytes, size_t count, off_t offset)
    {
        static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
        return WriteFails(count) ? -1 : real(fd, bytes, count, offset);
    }
    ssize_t WriteFileAt64(int fd, const void* bytes, size_t count, off_t offset)
    {
        static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
        return WriteFails(count) ? -1 : real(fd, bytes, count, offset);
    }
    // A short writev writes 1 byte of its first part that has any.
    ssize_t WriteParts(int fd, const struct iovec* parts, int count)
    {
        static const auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
        size_t total = 0;
        for(int k = 0; k < count; ++k)
            total += parts[k].iov_len;
        const size_t asked = total;
        if(WriteFails(total))
            return -1;
        if(total == asked)
            return real(fd, parts, count);
        for(int k = 0; k < count; ++k)
            if(parts[k].iov_len != 0)
            {
                const struct iovec one = {parts[k].iov_base, 1};
                return real(fd, &one, 1);
            }
        return real(fd, parts, count);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Workspace& space = Space();
    space.Begin();
    if(unsigned* counts = KillWindowCounts())
        std::fill(counts, counts + KillWindows, 0u);
    Input input;
    input.folders.push_back(space.Sources());
    // The installed library, as the model knows it.
    Fuzz::ModelFileVersion bank;
    bank.number = 5;
    bank.name = "Keys";
    for(uint32_t index = 0; index < 2; ++index)
        bank.members.push_back(
            {UuidText(Positional(5, index)), UuidText(Positional(5, index)), index == 0 ? "Piano" : "Organ", {}});
    input.model.bankVersions[Workspace::InstalledBank()] = bank;
    Fuzz::ModelFileVersion collection;
    collection.number = 7;
    collection.type = PayloadDataType("Program");
    for(uint32_t index = 0; index < 2; ++index)
        collection.members.push_back({UuidText(ItemUuid(7, index)), std::string(), index == 0 ? "Lead" : "Pad", {}});
    input.model.collectionVersions[Workspace::InstalledCollection()] = collection;
    currentOperation = "set-up";
    input.checkedLibrary = Snapshot(*space.library);
    input.model.Adopt(*input.checkedLibrary);
    everyRowFrom = 1;

    Reader in(data, size);
    // With QUARVEL_MODEL_EXPORT, the operations and sources that ran are written out as an input of their own, which
    // runs the same sequence without the narrowing variables.
    static const char* exportPath = std::getenv("QUARVEL_MODEL_EXPORT");
    std::string exported;
    const auto keep = [&](const std::string& span)
    {
        exported += span;
        if(exportPath != nullptr)
            WriteBytes(exportPath, exported); // before the operation runs: it may abort
    };
    operationsRun.clear();
    for(int count = 0; count < 24 && !in.Empty() && input.cost < inputCostLimit; ++count)
    {
        // The operation's name once it has run (or been cut short), for LLVMFuzzerReplayCheck.
        currentOperation.clear();
        struct NoteOperation
        {
            ~NoteOperation()
            {
                if(!currentOperation.empty())
                    operationsRun.push_back(currentOperation);
            }
        } note;
        const size_t start = in.Position();
        const uint8_t opcode = in.Byte();
        if(IsCallOpcode(opcode))
        {
            // The operations of SoundLibraryModelCalls.h; false: the input's budget is spent.
            if(!RunCallOperation(in, input, "operation " + std::to_string(count), start, keep))
                break;
            continue;
        }
        if(IsStateOpcode(opcode))
        {
            // The operations of SoundLibraryModelStates.h; false: the input's budget is spent.
            if(!RunStateOperation(in, input, "operation " + std::to_string(count), start, keep))
                break;
            continue;
        }
        auto kind = static_cast<Kind>(opcode % static_cast<uint32_t>(Kind::Count));
        if(!OperationAllowed(kindNames[static_cast<int>(kind)]))
            continue;
        currentOperation = "operation " + std::to_string(count) + " (" + kindNames[static_cast<int>(kind)] + ")";
        static const bool trace = std::getenv("QUARVEL_MODEL_TRACE") != nullptr;
        if(trace)
            std::fprintf(stderr, "%s\n", currentOperation.c_str());
        if(kind == Kind::Write)
        {
            input.checkedUserEntries.reset();
            const uint32_t writes = 1 + in.Below(4);
            for(uint32_t k = 0; k < writes; ++k)
            {
                const size_t from = in.Position();
                if(WriteSource(in, input))
                    keep(std::string(2, '\0') + in.Span(from, in.Position())); // a write of one source
            }
            continue;
        }
        if(kind == Kind::Kill)
        {
            static const Kind killable[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Buffer,   Kind::Rename,
                                            Kind::Tag,          Kind::Untag,      Kind::Metadata, Kind::Delete,
                                            Kind::Duplicate,    Kind::Rebuild};
            const Kind inner = killable[in.Below(10)];
            const uint32_t killByte = in.Byte();
            const Operation op = ReadOperation(in, inner, input);
            if(!OperationAllowed(kindNames[static_cast<int>(inner)]))
                continue;
            currentOperation +=
                std::string(" of ") + kindNames[static_cast<int>(inner)] + " " + KillChoiceName(killByte);
            keep(in.Span(start, in.Position()));
            if(!RunKilledAsChosen(op, killByte, input))
                break;
            continue;
        }
        if(kind == Kind::Second)
        {
            static const Kind first[] = {Kind::ImportFolder, Kind::ImportFile, Kind::Tag,
                                         Kind::Rename,       Kind::Delete,     Kind::Rebuild};
            static const Kind others[] = {Kind::SetUp, Kind::Rebuild, Kind::ImportFolder, Kind::Delete};
            const Kind here = first[in.Below(6)];
            const Kind there = others[in.Below(4)];
            const long pauseAt = 1 + in.Byte() % 32;
            const Operation op = ReadOperation(in, here, input);
            const Operation second = ReadOperation(in, there, input);
            if(!OperationAllowed(kindNames[static_cast<int>(here)]) ||
               !OperationAllowed(kindNames[static_cast<int>(there)]))
                continue;
            currentOperation += std::string(" of ") + kindNames[static_cast<int>(here)] + " paused at step " +
                                std::to_string(pauseAt) + " for " + kindNames[static_cast<int>(there)];
            keep(in.Span(start, in.Position()));
            if(!RunBesideSecond(op, second, pauseAt, input))
                break;
            continue;
        }
        const Operation op = ReadOperation(in, kind, input);
        if(op.move)
            currentOperation += " moving its sources";
        keep(in.Span(start, in.Position()));
        if(!RunHere(op, input))
            break;
    }
    space.End();
#ifdef QUARVEL_FUZZ_REPLAY
    // Where the input's killed children were when they died, so that an input kept for a kill shows it got there.
    if(const unsigned* counts = KillWindowCounts();
       counts != nullptr && std::any_of(counts, counts + KillWindows, [](unsigned count) { return count != 0; }))
        std::fprintf(stderr,
                     "killed children: %u while their run staged its files, %u while it committed them, %u once it had "
                     "committed, %u once its placements were synced (%u files staged by their runs); %u ended before "
                     "their kill\n",
                     counts[Staging], counts[Committing], counts[Committed], counts[PlacementsSynced],
                     counts[StagedFiles], counts[Ended]);
#endif
    return 0;
}

#ifdef QUARVEL_FUZZ_REPLAY
// A kept input must still hold the operations its name is about, so that a change of the decoding fails loudly
// instead of replaying something else. They are listed in "<its folder>.operations": one line per operation,
// "<input file name>: <texts>", the texts separated by "*" and found in this order in one operation's name (as the
// messages give it, e.g. "(second) of rename paused at step*for rebuild"); "#" starts a comment. Every input of a
// folder with such a list needs a line; inputs of other folders (the seeds) are not checked.
extern "C" bool LLVMFuzzerReplayCheck(const char* inputPath)
{
    const fs::path input(inputPath);
    const fs::path listPath = input.parent_path().string() + ".operations";
    std::ifstream list(listPath);
    if(!list)
        return true;
    const std::string name = input.filename().string();
    bool listed = false, holds = true;
    for(std::string line; std::getline(list, line);)
    {
        const size_t colon = line.find(": ");
        if(line.empty() || line[0] == '#' || colon == std::string::npos || line.substr(0, colon) != name)
            continue;
        listed = true;
        std::vector<std::string> texts;
        std::stringstream pattern(line.substr(colon + 2));
        for(std::string text; std::getline(pattern, text, '*');)
            texts.push_back(text);
        const bool found = std::any_of(operationsRun.begin(), operationsRun.end(),
                                       [&](const std::string& operation)
                                       {
                                           size_t at = 0;
                                           for(const std::string& text : texts)
                                           {
                                               at = operation.find(text, at);
                                               if(at == std::string::npos)
                                                   return false;
                                               at += text.size();
                                           }
                                           return true;
                                       });
        if(!found)
        {
            std::fprintf(stderr, "the kept input %s no longer holds the operation '%s'; it ran:\n", name.c_str(),
                         line.substr(colon + 2).c_str());
            for(const std::string& operation : operationsRun)
                std::fprintf(stderr, "  %s\n", operation.c_str());
            holds = false;
        }
    }
    if(!listed)
        std::fprintf(stderr, "the kept input %s has no operations listed in %s\n", name.c_str(), listPath.c_str());
    return listed && holds;
}
#endif
