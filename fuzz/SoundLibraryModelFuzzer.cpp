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
// Steps: the library's import step hook, and every rename, link, unlink, remove and sync the process makes, count
// as steps of the operation under way; a kill and a second process's turn are placed by them. Opens and writes are
// counted apart, only by the operations that make one fail.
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
#include "SoundLibraryFuzzSupport.h"
#include "SoundLibraryModel.h"

#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/MultiSampleSet.pb.h"
#include "Bank/PCM/SampleBankBase.h"
#include "Engine/SoundDatabaseViewBase.h"
#include "Storage/CodedStreamInput.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <limits>

namespace
{
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------------
// Steps

struct StepState
{
    long counted = 0;
    long killAt = 0;     // in a killed child: the step before which it dies
    std::string dying;   // in a killed child: where it dies, for the trace
    int stage = 0;       // in a killed child: where its run is (KillWindow)
    unsigned staged = 0; // in a killed child: the files its run staged
    long pauseAt = 0;    // in the parent: the step at which the second process takes its turn
    std::function<void()> pause;
    long failAt = 0; // the step whose call fails with failErrno instead of running
    int failErrno = 0;
    bool armed = false;
    // Told of each step of the library's step hook, armed or not (SoundLibraryModelStates.h).
    std::function<void(Orvane::SoundLibrary::ImportStep)> onImportStep;
    // Opens and writes, counted apart from the steps (SoundLibraryModelCalls.h): the ioFailAt-th fails with
    // failErrno (ioFailure 0: an open, 1: a write) or writes one byte at most (2: a short write).
    bool ioArmed = false;
    long ioCounted = 0;
    long ioFailAt = 0;
    int ioFailure = 0;
};
StepState steps;
// Called with true just before RunHere runs its operation, and with false once it returns.
std::function<void(bool)> armAroundExecute;
// Called just before a second process takes its turn beside a paused run (SoundLibraryModelStates.h).
std::function<void()> beforeSecondTurn;
// Told of each step of the library's step hook of a run beside a second process, once the run has noted its stage
// (SoundLibraryModelStates.h).
std::function<void(Orvane::SoundLibrary::ImportStep)> besideImportStep;
// The import batch limits of the input's libraries; 0: the library's own (SoundLibraryModelStates.h).
size_t batchFiles = 0;
unsigned long long batchBytes = 0;

// The killed children of the input by where their run was (staging its files, committing once they were synced,
// committed, its placements synced), the files their runs had staged, and the children that ended first: counted in
// memory the children share with this process.
enum KillWindow
{
    Staging,
    Committing,
    Committed,
    PlacementsSynced,
    StagedFiles,
    Ended,
    KillWindows
};
unsigned* KillWindowCounts()
{
    static unsigned* const counts = []
    {
        void* memory =
            ::mmap(nullptr, KillWindows * sizeof(unsigned), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : static_cast<unsigned*>(memory);
    }();
    return counts;
}
void CountKill(KillWindow window)
{
    if(unsigned* counts = KillWindowCounts())
        __atomic_fetch_add(&counts[window], 1u, __ATOMIC_RELAXED);
}

// A killed child dies here, saying where when it was told.
void Die()
{
    if(!steps.dying.empty() && std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  died %s\n", steps.dying.c_str());
    CountKill(static_cast<KillWindow>(steps.stage));
    if(unsigned* counts = KillWindowCounts())
        __atomic_fetch_add(&counts[StagedFiles], steps.staged, __ATOMIC_RELAXED);
    ::raise(SIGKILL);
}

// Counts a step; true when the call is to fail (errno set) instead of running.
bool Step()
{
    if(!steps.armed)
        return false;
    ++steps.counted;
    if(steps.killAt != 0 && steps.counted == steps.killAt)
        Die();
    if(steps.failAt != 0 && steps.counted == steps.failAt)
    {
        errno = steps.failErrno;
        return true;
    }
    if(steps.pauseAt != 0 && steps.counted == steps.pauseAt && steps.pause)
    {
        const std::function<void()> pause = std::move(steps.pause);
        steps.pause = nullptr;
        steps.armed = false;
        pause();
        steps.armed = true;
    }
    return false;
}

// Counts an open when armed; true when it is to fail (errno set).
bool OpenFails()
{
    if(!steps.ioArmed || steps.ioFailure != 0 || ++steps.ioCounted != steps.ioFailAt)
        return false;
    errno = steps.failErrno;
    return true;
}

// Counts a write when armed; true when it is to fail (errno set). A short write is to write 1 byte at most.
bool WriteFails(size_t& count)
{
    if(!steps.ioArmed || steps.ioFailure == 0 || ++steps.ioCounted != steps.ioFailAt)
        return false;
    if(steps.ioFailure == 2)
    {
        count = std::min<size_t>(count, 1);
        return false;
    }
    errno = steps.failErrno;
    return true;
}

// The mode argument of an open, given only with O_CREAT or O_TMPFILE.
mode_t ModeOf(int flags, va_list arguments)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(arguments, mode_t) : 0;
}

template <typename Function>
Function Real(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}
} // namespace

extern "C"
{
    int rename(const char* from, const char* to)
    {
        static const auto real = Real<int (*)(const char*, const char*)>("rename");
        if(Step())
            return -1;
        return real(from, to);
    }
    int renameat(int fromFolder, const char* from, int toFolder, const char* to)
    {
        static const auto real = Real<int (*)(int, const char*, int, const char*)>("renameat");
        if(Step())
            return -1;
        return real(fromFolder, from, toFolder, to);
    }
    int link(const char* from, const char* to)
    {
        static const auto real = Real<int (*)(const char*, const char*)>("link");
        if(Step())
            return -1;
        return real(from, to);
    }
    int unlink(const char* path)
    {
        static const auto real = Real<int (*)(const char*)>("unlink");
        if(Step())
            return -1;
        return real(path);
    }
    int remove(const char* path)
    {
        static const auto real = Real<int (*)(const char*)>("remove");
        if(Step())
            return -1;
        return real(path);
    }
    int fsync(int fd)
    {
        static const auto real = Real<int (*)(int)>("fsync");
        if(Step())
            return -1;
        return real(fd);
    }
    int fdatasync(int fd)
    {
        static const auto real = Real<int (*)(int)>("fdatasync");
        if(Step())
            return -1;
        return real(fd);
    }
    int syncfs(int fd)
    {
        static const auto real = Real<int (*)(int)>("syncfs");
        if(Step())
            return -1;
        return real(fd);
    }
    // Opens and writes count only for the failing opens and writes, apart from the steps. Named by their symbols:
    // with 64-bit file offsets the headers' open and pwrite are open64 and pwrite64.
    int OpenFile(const char* path, int flags, ...) __asm__("open");
    int OpenFile64(const char* path, int flags, ...) __asm__("open64");
    int OpenFileAt(int folder, const char* path, int flags, ...) __asm__("openat");
    ssize_t WriteFile(int fd, const void* bytes, size_t count) __asm__("write");
    ssize_t WriteFileAt(int fd, const void* bytes, size_t count, off_t offset) __asm__("pwrite");
    ssize_t WriteFileAt64(int fd, const void* bytes, size_t count, off_t offset) __asm__("pwrite64");

    int OpenFile(const char* path, int flags, ...)
    {
        static const auto real = Real<int (*)(const char*, int, ...)>("open");
        va_list arguments;
        va_start(arguments, flags);
        const mode_t mode = ModeOf(flags, arguments);
        va_end(arguments);
        return OpenFails() ? -1 : real(path, flags, mode);
    }
    int OpenFile64(const char* path, int flags, ...)
    {
        static const auto real = Real<int (*)(const char*, int, ...)>("open64");
        va_list arguments;
        va_start(arguments, flags);
        const mode_t mode = ModeOf(flags, arguments);
        va_end(arguments);
        return OpenFails() ? -1 : real(path, flags, mode);
    }
    int OpenFileAt(int folder, const char* path, int flags, ...)
    {
        static const auto real = Real<int (*)(int, const char*, int, ...)>("openat");
        va_list arguments;
        va_start(arguments, flags);
        const mode_t mode = ModeOf(flags, arguments);
        va_end(arguments);
        return OpenFails() ? -1 : real(folder, path, flags, mode);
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
}

namespace
{
// ---------------------------------------------------------------------------------------------------------------
// Settings from the environment

std::set<std::string> NamesFromEnvironment(const char* variable)
{
    std::set<std::string> names;
    const char* text = std::getenv(variable);
    if(text == nullptr)
        return names;
    std::stringstream stream(text);
    for(std::string name; std::getline(stream, name, ',');)
        if(!name.empty())
            names.insert(name);
    return names;
}

bool OperationAllowed(const char* name)
{
    static const std::set<std::string> allowed = NamesFromEnvironment("QUARVEL_MODEL_OPERATIONS");
    return allowed.empty() || allowed.count(name) != 0;
}

bool SourceAllowed(const char* name)
{
    static const std::set<std::string> allowed = NamesFromEnvironment("QUARVEL_MODEL_SOURCES");
    return allowed.empty() || allowed.count(name) != 0;
}

std::string currentOperation; // for the messages

// A difference found by a check: aborts unless the check is ignored.
// Called first by Fail (SoundLibraryModelStates.h).
void (*beforeFailing)() = nullptr;

void Fail(const char* check, const std::string& what)
{
    if(beforeFailing != nullptr)
        beforeFailing();
    static const std::set<std::string> ignored = NamesFromEnvironment("QUARVEL_MODEL_IGNORE");
    std::fprintf(stderr, "[%s] after %s: %s\n", check, currentOperation.c_str(), what.c_str());
    if(ignored.count(check) == 0)
        std::abort();
}

// ---------------------------------------------------------------------------------------------------------------
// The input

// Reads the input in order. Take at most one read per argument list or expression, in a statement of its own: the
// order in which a call's arguments and most operators' operands are evaluated is unspecified, g++ and clang order
// them differently, and an input must decode the same in every build.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : data(data), size(size) {}
    bool Empty() const { return at >= size; }
    // Past the end every byte reads as 0.
    uint8_t Byte()
    {
        const uint8_t byte = at < size ? data[at] : 0;
        ++at;
        return byte;
    }
    uint32_t Below(uint32_t limit) { return limit == 0 ? 0 : Byte() % limit; }
    std::string Bytes(size_t count)
    {
        const size_t taken = std::min(count, size - std::min(at, size));
        std::string bytes(reinterpret_cast<const char*>(data + std::min(at, size)), taken);
        at += taken;
        return bytes;
    }
    size_t Position() const { return at; }
    // The bytes read between two positions, those past the end as the zeros they read as.
    std::string Span(size_t from, size_t to) const
    {
        std::string span;
        for(size_t k = from; k < to; ++k)
            span.push_back(k < size ? static_cast<char>(data[k]) : '\0');
        return span;
    }

private:
    const uint8_t* data;
    size_t size;
    size_t at = 0;
};

std::string UuidText(const Poco::UUID& uuid)
{
    return uuid.toString();
}
std::string UuidText(const Orvane::VelkUuid& uuid)
{
    return Poco::UUID(uuid).toString();
}

Poco::UUID UuidOf(const std::string& text)
{
    Poco::UUID uuid;
    uuid.tryParse(text);
    return uuid;
}

// The UUIDs the sources choose among: user's sounds (the first two installed), ids of a bank's own, positional
// ids and collection items.
Poco::UUID UserUuid(uint32_t k)
{
    if(k < 2)
        return Fuzz::Installed::UserSound(static_cast<int>(k));
    std::string bytes = "\x31\x41\x59\x26\x53\x58\x47\x93\x83\x27\x95\x02\x88\x41\x97\x00";
    bytes[15] = static_cast<char>(k);
    Poco::UUID uuid;
    uuid.copyFrom(bytes.data());
    return uuid;
}
Poco::UUID BankOwnUuid(uint32_t bank, uint32_t k)
{
    std::string bytes = "\x27\x18\x28\x18\x28\x45\x49\x04\x95\x23\x53\x60\x28\x74\x00\x00";
    bytes[14] = static_cast<char>(bank);
    bytes[15] = static_cast<char>(k);
    Poco::UUID uuid;
    uuid.copyFrom(bytes.data());
    return uuid;
}
Orvane::VelkUuid BankFileUuid(uint32_t bank)
{
    return Orvane::VelkUuid(2, 1, static_cast<uint16_t>(bank), 0xFFFFFFFFu);
}
Orvane::VelkUuid Positional(uint32_t bank, uint32_t index)
{
    return Orvane::VelkUuid(2, 2, static_cast<uint16_t>(bank), index);
}
Orvane::VelkUuid CollectionFileUuid(uint32_t number)
{
    return Orvane::VelkUuid(0, 6, static_cast<uint16_t>(number), 0xFFFFFFFFu);
}
Orvane::VelkUuid ItemUuid(uint32_t number, uint32_t index)
{
    return Orvane::VelkUuid(0, 6, static_cast<uint16_t>(number), index);
}
const uint32_t banks[] = {5, 8, 9};
const uint32_t collections[] = {7, 10};

// Texts: plain ones the model predicts, and odd ones (a ";", a NUL, invalid UTF-8, 2 MiB) it does not.
struct Text
{
    std::string value;
    bool plain = true;
};
Text ChosenName(Reader& in)
{
    static const char* const names[] = {"Piano", "Pad", "Lead", "Bass", "Keys", "Pad_2", "Strings", "Choir"};
    const uint32_t choice = in.Below(14);
    if(choice < 8)
        return {names[choice], true};
    switch(choice)
    {
    case 8:
        return {"a;b", false};
    case 9:
        return {std::string("N\0L", 3), false};
    case 10:
        return {"\xff\xfe", false};
    case 11:
        return {std::string(2u << 20, 'x'), false};
    case 12:
        return {std::string(), false};
    default:
        return {in.Bytes(in.Below(12)), false};
    }
}
std::vector<std::string> ChosenTags(Reader& in, bool& plain)
{
    static const char* const tags[] = {"warm", "dark", "Fat", "fat", "soft"};
    std::vector<std::string> chosen;
    const uint32_t count = in.Below(4);
    for(uint32_t k = 0; k < count; ++k)
    {
        const uint32_t choice = in.Below(8);
        if(choice < 5)
            chosen.push_back(tags[choice]);
        else if(choice == 5)
            chosen.push_back("a;b"), plain = false;
        else if(choice == 6)
            chosen.push_back(std::string("t\0g", 3)), plain = false;
        else
            chosen.push_back("UserBank");
    }
    return chosen;
}
// A tag the library refuses: ";" separates a stored list, and NUL ends a stored text.
bool HoldsSeparator(const std::vector<std::string>& texts)
{
    return std::any_of(texts.begin(), texts.end(),
                       [](const std::string& text)
                       { return text.find(';') != std::string::npos || text.find('\0') != std::string::npos; });
}

// Whether the text is well-formed UTF-8 (lead and continuation bytes; a message of invalid UTF-8 does not parse).
bool ValidUtf8(const std::string& text)
{
    for(size_t k = 0; k < text.size();)
    {
        const auto byte = static_cast<unsigned char>(text[k]);
        const size_t length = byte < 0x80           ? 1
                              : (byte >> 5) == 0x6  ? 2
                              : (byte >> 4) == 0xE  ? 3
                              : (byte >> 3) == 0x1E ? 4
                                                    : 0;
        if(length == 0 || k + length > text.size())
            return false;
        for(size_t i = 1; i < length; ++i)
            if((static_cast<unsigned char>(text[k + i]) >> 6) != 0x2)
                return false;
        k += length;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// The folders of one input, and the library in them

// Removes the path whatever it holds; see Fuzz::RemoveTree.
void RemoveEverything(const std::string& path)
{
    std::string reason;
    if(!Fuzz::RemoveTree(path, reason))
        std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), reason.c_str());
}

class Workspace
{
public:
    Workspace() : base(Fuzz::WorkFolder() + "/model") {}

    // A fresh folder for the input, the installed library copied into it, set up.
    void Begin()
    {
        End();
        ++inputs;
        batchFiles = 0;
        if(!templateReady)
            MakeTemplate();
        folder = base + "/input-" + std::to_string(inputs);
        RemoveEverything(folder);
        std::error_code error;
        fs::create_directories(Sources(), error);
        fs::create_directories(Outside(), error);
        fs::copy(Template(), LibraryRoot(), fs::copy_options::recursive, error);
        if(error)
        {
            // The template itself may be what is wrong: make it again once before giving up.
            const std::string first = error.message();
            RemoveEverything(LibraryRoot());
            templateReady = false;
            MakeTemplate();
            error.clear();
            fs::copy(Template(), LibraryRoot(), fs::copy_options::recursive, error);
            if(error)
                FailSetUp("the installed library cannot be copied to " + LibraryRoot() + ": " + first + ", then " +
                          error.message());
        }
        // The other processes of some operations come to the library by a link to its root.
        fs::create_directory_symlink("library", LinkedRoot(), error);
        ClearRegistry();
        Start();
    }

    void End()
    {
        Stop();
        ReapChildren();
        if(!folder.empty())
            RemoveEverything(folder);
        folder.clear();
    }

    void Start(bool checkWholeDatabase = false, bool throughLink = false)
    {
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path((throughLink ? LinkedRoot() : LibraryRoot()) + "/"));
        library = Orvane::SoundLibrary::GetInstance();
        library->SetImportStepHook(
            [](Orvane::SoundLibrary::ImportStep step)
            {
                // Told once done: a kill at this very step falls after it.
                using Told = Orvane::SoundLibrary::ImportStep;
                if(step == Told::Staged)
                {
                    if(steps.stage >= Committed) // the next run of the operation
                        steps.staged = 0;
                    steps.stage = Staging;
                    ++steps.staged;
                }
                else if(step == Told::Synced && steps.stage == Staging)
                    steps.stage = Committing;
                else if(step == Told::Committed || step == Told::RebuildCommitted)
                    steps.stage = Committed;
                else if(step == Told::RenamesSynced && steps.stage == Committed)
                    steps.stage = PlacementsSynced;

                Step();
                if(steps.onImportStep)
                    steps.onImportStep(step);
            });
        if(batchFiles != 0)
            library->SetImportBatchLimits(batchFiles, batchBytes);
        if(!library->SetUp(checkWholeDatabase))
            Fail("consistency", "the library cannot be set up");
    }
    void Stop()
    {
        delete Orvane::SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }
    // A new process: no bank is loaded.
    void ClearRegistry()
    {
        for(const uint32_t bank : banks)
            GetContext()->GetSampleBankManager().DeleteBank(2u << 16 | bank);
    }

    Orvane::Context* GetContext()
    {
        if(context == nullptr)
        {
            context = std::make_unique<Orvane::Context>();
            context->SetDynamicHeapSize(1 << 20, 1 << 19);
        }
        return context.get();
    }

    std::string LibraryRoot() const { return folder + "/library"; }
    std::string LinkedRoot() const { return folder + "/linked-library"; }
    std::string Sources() const { return folder + "/sources"; }
    std::string Outside() const { return folder + "/outside"; }

    Orvane::SoundLibrary* library = nullptr;
    std::vector<pid_t> children;

    // Stops and reaps every child this harness started and that is still around.
    void ReapChildren()
    {
        for(const pid_t child : children)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        children.clear();
    }

private:
    static void FailSetUp(const std::string& what)
    {
        std::fprintf(stderr, "the harness cannot set up: %s\n", what.c_str());
        std::abort();
    }

    std::string Template() const { return base + "/installed"; }

    void MakeTemplate()
    {
        RemoveEverything(Template());
        const std::string building = base + "/installed-" + std::to_string(::getpid()) + "-building";
        const std::string sources = building + "-sources";
        RemoveEverything(building);
        RemoveEverything(sources);
        std::error_code error;
        fs::create_directories(building, error);
        fs::create_directories(sources, error);
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(building + "/"));
        library = Orvane::SoundLibrary::GetInstance();
        if(!library->SetUp())
            FailSetUp("a new library cannot be set up in " + building);
        const auto importFile = [&](const std::string& name, const std::string& bytes)
        {
            const std::string path = sources + "/" + name;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            Orvane::SoundLibraryBase::ImportOption option;
            option.path = Poco::Path(path);
            option.context = GetContext();
            Orvane::SoundLibraryBase::ImportResult result;
            if(!library->ImportFile(option, result))
                FailSetUp("the installed library cannot be made: " + name);
        };
        importFile(UuidText(BankFileUuid(5)), InstalledBank());
        importFile(UuidText(CollectionFileUuid(7)), InstalledCollection());
        for(uint32_t k = 0; k < 2; ++k)
        {
            VelkProtocolMessage::ObjectInfo info;
            info.set_uuid(Fuzz::UuidBytes(UserUuid(k)));
            info.set_name(k == 0 ? "Mine" : "Yours");
            info.add_tag("warm");
            Orvane::SoundLibraryBase::ImportResult result;
            if(!library->ImportFromBuffer(Fuzz::StoredObjectWithInfo("Program", info, "body"),
                                          Orvane::SoundLibraryBase::ImportOption(), result))
                FailSetUp("the installed library cannot be made: a user's sound");
        }
        Stop();
        ClearRegistry();
        RemoveEverything(sources);
        fs::rename(building, Template(), error);
        if(error)
            FailSetUp("the installed library cannot be kept: " + error.message());
        templateReady = true;
    }

public:
    static std::string InstalledBank() { return Fuzz::FlatBank(2, 5, "Keys", {{"Piano", ""}, {"Organ", ""}}); }
    static std::string InstalledCollection()
    {
        std::vector<VelkProtocolMessage::ObjectInfo> items(2);
        for(uint32_t i = 0; i < 2; ++i)
        {
            items[i].set_uuid(Fuzz::UuidBytes(ItemUuid(7, i)));
            items[i].set_name(i == 0 ? "Lead" : "Pad");
        }
        return Fuzz::CollectionFile("Program", items);
    }

private:
    std::string base;
    std::string folder;
    bool templateReady = false;
    long inputs = 0;
    std::unique_ptr<Orvane::Context> context;
};

Workspace& Space()
{
    static Workspace& space = *new Workspace(); // never destroyed: the database layer's statics may be gone at exit
    return space;
}

// ---------------------------------------------------------------------------------------------------------------
// Sources

/** What the harness wrote at a source path, as the model needs it. */
struct Source
{
    enum Kind
    {
        Sound,      // a stored sound
        Bank,       // a flat bank file
        Collection, // a collection file
        Info,       // a bare object-information file
        Other       // raw bytes, links, FIFOs, folders
    } kind = Other;
    std::string path;
    bool viaLink = false; // a symbolic link to a file of this kind: read for the file it names
    bool hidden = false;
    std::string uuid; // a sound's or information's UUID text, empty for none
    int type = 0;
    Text name;
    std::vector<std::string> tags;
    bool tagsPlain = true;
    std::string bytes;
    uint32_t number = 0;                 // a bank's or collection's number
    std::string version;                 // its bytes, key of the model's versions
    std::optional<Fuzz::ModelSound> row; // a link to a sound in the library: that sound's row
    uint32_t items = 0;                  // a collection's items
};

/** A stored file's messages beside its object information, the same with the name inside its stored message
    cleared (when it reads as the message of its first entry's type), and that name. */
struct StoredParts
{
    std::string body;
    std::string unnamedBody;
    std::optional<std::string> storedName;
};

StoredParts PartsOf(const std::string& bytes)
{
    StoredParts parts;
    const VelkProtocolMessage::ObjectInfo none;
    if(!Orvane::StorableObjectBase::WriteObjectInfoToBuffer(parts.body, bytes, none))
        parts.body = bytes;
    parts.unnamedBody = parts.body;
    std::string type;
    if(!Orvane::StorableObjectBase::ReadFirstPayloadTypeFromBuffer(bytes, &type) ||
       bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return parts;
    namespace protobuf = google::protobuf;
    const protobuf::Descriptor* descriptor =
        protobuf::DescriptorPool::generated_pool()->FindMessageTypeByName("VelkProtocolMessage." + type);
    const protobuf::EnumValueDescriptor* version =
        descriptor == nullptr ? nullptr : descriptor->FindEnumValueByName("CURRENT_VERSION");
    const protobuf::FieldDescriptor* name = descriptor == nullptr ? nullptr : descriptor->FindFieldByName("name");
    if(version == nullptr || name == nullptr || name->is_repeated() ||
       name->type() != protobuf::FieldDescriptor::TYPE_STRING)
        return parts;
    std::unique_ptr<protobuf::Message> message(
        protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor)->New());
    Orvane::CodedStreamInput input;
    VelkProtocolMessage::ObjectInfo info;
    if(!input.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size())) ||
       !Orvane::StorableObjectBase::ReadFromStreamStatic(input, *message, type.c_str(), version->number(), &info))
        return parts;
    parts.storedName = message->GetReflection()->GetString(*message, name);
    message->GetReflection()->ClearField(message.get(), name);
    std::stringstream stream;
    Orvane::CodedStreamOutput output;
    output.Open(&stream);
    if(Orvane::StorableObjectBase::WriteToStreamStatic(output, *message, type.c_str(), version->number(), &none) &&
       output.Close())
        parts.unnamedBody = stream.str();
    return parts;
}

struct Input
{
    Fuzz::SoundLibraryModel model;
    std::vector<Source> sources;           // by the order written
    std::vector<std::string> folders;      // source folders made so far, the first the sources folder
    std::vector<std::string> outsideFiles; // regular files of the user's outside the sources
    size_t units = 0;                      // the size of the input so far: files, items, rows
    size_t cost = 0;                       // the work of the operations so far: rows checked, items imported
    // What the last check read (the library, the user's files), for the next operation's state before: until then
    // only sources are written, outside the library, and a write drops the user's entries.
    std::optional<Fuzz::LibrarySnapshot> checkedLibrary;
    std::optional<std::map<std::string, std::string>> checkedUserEntries;
};

// The work an input may ask for: about a millisecond a unit under the sanitizers, some 5 s in all.
constexpr size_t inputCostLimit = 5000;

int PayloadDataType(const char* type)
{
    return Orvane::SoundLibraryBase::GetDatabaseTypeForStoragePayloadType(type);
}

void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string EntryName(Reader& in, size_t index, bool& hidden)
{
    hidden = in.Below(16) == 0;
    return (hidden ? ".h" : "e") + std::to_string(index) + (in.Below(2) == 0 ? ".prog" : "");
}

// The bytes of a stored multisample set of its current version, the version a remap reads; false when it does not
// write.
bool WriteStoredSet(const VelkProtocolMessage::MultiSampleSet& set, const VelkProtocolMessage::ObjectInfo& info,
                    std::string& bytes)
{
    std::stringstream stream;
    Orvane::CodedStreamOutput output;
    output.Open(&stream);
    const bool written =
        Orvane::StorableObjectBase::WriteToStreamStatic(output, set, "MultiSampleSet",
                                                        VelkProtocolMessage::MultiSampleSet::CURRENT_VERSION, &info) &&
        output.Close();
    bytes = stream.str();
    return written;
}

// A stored multisample set (of the version a remap reads) whose zones reference multisamples a remap may name (bank
// 5's by position, bank 8's own ids) or one it never names, a zone for each of the body's first 4 bytes; the body
// itself is kept in the message.
std::string MultiSampleSetWithInfo(const VelkProtocolMessage::ObjectInfo& info, const std::string& body)
{
    VelkProtocolMessage::MultiSampleSet set;
    set.set_copied_from_uuid(body);
    for(size_t k = 0; k < body.size() && k < 4; ++k)
    {
        const uint32_t choice = static_cast<unsigned char>(body[k]) % 8;
        const Poco::UUID uuid = choice < 2   ? Poco::UUID(Positional(5, choice))
                                : choice < 7 ? BankOwnUuid(8, choice - 2)
                                             : Poco::UUID(Positional(9, 0));
        set.add_velocity_zone()->mutable_multisample_reference()->set_uuid(Fuzz::UuidBytes(uuid));
    }
    std::string bytes;
    WriteStoredSet(set, info, bytes);
    return bytes;
}

// A user's sound's file read as a remap reads it: a stored multisample set of its current version.
bool ReadStoredSet(const Fuzz::ModelSound& sound, VelkProtocolMessage::MultiSampleSet& set,
                   VelkProtocolMessage::ObjectInfo& info)
{
    std::string type;
    if(sound.owner != Fuzz::ModelOwner::User || !sound.bytes ||
       !Orvane::StorableObjectBase::ReadFirstPayloadTypeFromBuffer(*sound.bytes, &type) || type != "MultiSampleSet" ||
       sound.bytes->size() > static_cast<size_t>(std::numeric_limits<int>::max()))
        return false;
    Orvane::CodedStreamInput input;
    return input.OpenBuffer(reinterpret_cast<const unsigned char*>(sound.bytes->data()),
                            static_cast<int>(sound.bytes->size())) &&
           Orvane::StorableObjectBase::ReadFromStreamStatic(
               input, set, "MultiSampleSet", VelkProtocolMessage::MultiSampleSet::CURRENT_VERSION, &info);
}

// The multisamples a user's sound's stored multisample set references; nullopt when its file reads as no set.
std::optional<std::set<Poco::UUID>> SetReferences(const Fuzz::ModelSound& sound)
{
    VelkProtocolMessage::MultiSampleSet set;
    VelkProtocolMessage::ObjectInfo info;
    if(!ReadStoredSet(sound, set, info))
        return std::nullopt;
    std::set<Poco::UUID> references;
    for(const auto& zone : set.velocity_zone())
        if(zone.multisample_reference().uuid().size() == 16)
        {
            Poco::UUID reference;
            reference.copyFrom(zone.multisample_reference().uuid().data());
            references.insert(reference);
        }
    return references;
}

// The multisamples the user's multisample sets reference, in UUID order.
std::set<Poco::UUID> ReferencedMultiSamples(const Fuzz::SoundLibraryModel& model)
{
    std::set<Poco::UUID> referenced;
    for(const auto& [uuid, sound] : model.rows)
        if(const std::optional<std::set<Poco::UUID>> references = SetReferences(sound))
            referenced.insert(references->begin(), references->end());
    return referenced;
}

Source StoredSound(Reader& in, const std::string& path)
{
    Source source;
    source.kind = Source::Sound;
    source.path = path;
    static const char* const types[] = {"Program", "Performance", "MultiSampleSet", "Scale"};
    const char* type = types[in.Below(4)];
    source.type = PayloadDataType(type);
    const uint32_t idChoice = in.Below(10);
    Poco::UUID uuid;
    if(idChoice < 6)
        uuid = UserUuid(idChoice);
    else if(idChoice == 6)
        uuid = BankOwnUuid(8, in.Below(4));
    else if(idChoice == 7)
        uuid = Poco::UUID(ItemUuid(7, in.Below(3)));
    if(!uuid.isNull())
        source.uuid = UuidText(uuid);
    source.name = ChosenName(in);
    source.tags = ChosenTags(in, source.tagsPlain);
    VelkProtocolMessage::ObjectInfo info;
    if(!uuid.isNull())
        info.set_uuid(Fuzz::UuidBytes(uuid));
    info.set_name(source.name.value);
    for(const std::string& tag : source.tags)
        info.add_tag(tag);
    const std::string body = in.Bytes(in.Below(24));
    source.bytes = source.type == PayloadDataType("MultiSampleSet") ? MultiSampleSetWithInfo(info, body)
                                                                    : Fuzz::StoredObjectWithInfo(type, info, body);
    WriteBytes(path, source.bytes);
    return source;
}

Source BankSource(Reader& in, Input& input, const std::string& folder)
{
    Source source;
    source.kind = Source::Bank;
    source.number = banks[in.Below(3)];
    std::string name = UuidText(BankFileUuid(source.number));
    const uint32_t drawn = in.Below(6);
    const uint32_t variant = SourceAllowed("bank-variant") ? drawn : 5;
    if(variant < 3)
        name = Fuzz::DuplicateName(name, static_cast<unsigned char>(variant)); // in capitals, ".old" or " (1)"
    source.path = folder + "/" + name;
    // Only a file named by the bank's id alone (in any letter case) is the bank's file: another is skipped.
    if(variant == 1 || variant == 2)
        source.kind = Source::Other;
    static const char* const bankNames[] = {"Keys", "Mine", "Drums"};
    Fuzz::ModelFileVersion version;
    version.number = source.number;
    version.name = bankNames[in.Below(3)];
    const uint32_t count = 1 + in.Below(4);
    std::vector<std::pair<std::string, std::string>> multiSamples;
    std::set<std::string> taken;
    static const char* const names[] = {"Piano", "Organ", "Harp", "Flute"};
    for(uint32_t index = 0; index < count; ++index)
    {
        const uint32_t choice = in.Below(8);
        Poco::UUID uuid = Poco::UUID(Positional(source.number, index));
        std::string own;
        if(choice >= 2 && choice < 7)
            uuid = BankOwnUuid(source.number, choice - 2);
        else if(choice == 7)
            uuid = UserUuid(in.Below(2));
        if(uuid != Poco::UUID(Positional(source.number, index)))
        {
            if(taken.count(UuidText(uuid)) != 0)
                uuid = Poco::UUID(Positional(source.number, index));
            else
                own = Fuzz::UuidBytes(uuid);
        }
        taken.insert(UuidText(uuid));
        const std::string memberName = names[in.Below(4)];
        multiSamples.emplace_back(memberName, own);
        version.members.push_back({UuidText(uuid), UuidText(Positional(source.number, index)), memberName, {}});
    }
    source.bytes = Fuzz::FlatBank(2, static_cast<int>(source.number), version.name, multiSamples);
    source.version = source.bytes;
    input.model.bankVersions[source.bytes] = version;
    WriteBytes(source.path, source.bytes);
    return source;
}

Source CollectionSource(Reader& in, Input& input, const std::string& folder)
{
    Source source;
    source.kind = Source::Collection;
    source.number = collections[in.Below(2)];
    source.path = folder + "/" + UuidText(CollectionFileUuid(source.number));
    const uint32_t size = in.Byte();
    // Mostly a few items; now and then thousands, for the cost of a large collection (as many as the checks of a
    // linear import get through within the fuzzer's time for one input under the sanitizers).
    const uint32_t count = size < 240 ? size % 5 : 1000u << (size % 2);
    source.items = count;
    Fuzz::ModelFileVersion version;
    version.number = source.number;
    version.type = PayloadDataType("Program");
    std::vector<VelkProtocolMessage::ObjectInfo> items(count);
    static const char* const names[] = {"Lead", "Pad", "Arp", "Sweep"};
    static const char* const tags[] = {"warm", "dark", "soft"};
    for(uint32_t index = 0; index < count; ++index)
    {
        items[index].set_uuid(Fuzz::UuidBytes(Poco::UUID(ItemUuid(source.number, index))));
        const std::string name = count > 8 ? "I" + std::to_string(index) : names[in.Below(4)];
        items[index].set_name(name);
        std::vector<std::string> itemTags;
        if(count <= 8 && in.Below(2) == 0)
            itemTags.push_back(tags[in.Below(3)]);
        for(const std::string& tag : itemTags)
            items[index].add_tag(tag);
        version.members.push_back({UuidText(ItemUuid(source.number, index)), std::string(), name, itemTags});
    }
    source.bytes = Fuzz::CollectionFile("Program", items);
    source.version = source.bytes;
    input.model.collectionVersions[source.bytes] = version;
    input.units += count;
    WriteBytes(source.path, source.bytes);
    return source;
}

// The UUID an object information names: by choice, a user's sound's (0), a positional one of bank 5 (1), one of
// bank 8's or 9's own (2), a collection 7 item's (3) or none.
Poco::UUID InfoTarget(Reader& in, uint32_t choice)
{
    switch(choice)
    {
    case 0:
        return UserUuid(in.Below(6));
    case 1:
        return Poco::UUID(Positional(5, in.Below(2)));
    case 2:
    {
        const uint32_t bank = 8 + in.Below(2);
        return BankOwnUuid(bank, in.Below(5));
    }
    case 3:
        return Poco::UUID(ItemUuid(7, in.Below(3)));
    default:
        return Poco::UUID();
    }
}

Source InfoSource(Reader& in, const std::string& path)
{
    Source source;
    source.kind = Source::Info;
    source.path = path;
    const Poco::UUID uuid = InfoTarget(in, in.Below(5));
    source.uuid = uuid.isNull() ? std::string() : UuidText(uuid);
    static const char* const names[] = {"Renamed", "Other", "Piano"};
    source.name = {names[in.Below(3)], true};
    source.tags = ChosenTags(in, source.tagsPlain);
    VelkProtocolMessage::ObjectInfo info;
    if(!uuid.isNull())
        info.set_uuid(Fuzz::UuidBytes(uuid));
    info.set_name(source.name.value);
    for(const std::string& tag : source.tags)
        info.add_tag(tag);
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput output;
        output.Open(&stream);
        Orvane::StorableObjectBase::WriteToStreamStatic(output, info, "ObjectInfo", 0, nullptr);
        output.Close();
    }
    source.bytes = stream.str();
    WriteBytes(path, source.bytes);
    return source;
}

bool IsUnder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The bytes of a regular file (a link followed); empty for anything else, never opening a FIFO.
std::string FileBytes(const std::string& path)
{
    struct stat status;
    if(::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::string();
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One source entry written from the input; false when its kind is left out.
bool WriteSource(Reader& in, Input& input)
{
    const size_t index = input.sources.size();
    const std::string folder = input.folders[in.Below(static_cast<uint32_t>(input.folders.size()))];
    bool hidden = false;
    const std::string path = folder + "/" + EntryName(in, index, hidden);
    static const char* const kindNames[] = {"sound", "sound",    "bank", "collection", "info",    "raw",
                                            "link",  "hardlink", "fifo", "folder",     "outside", "outside"};
    const uint32_t kind = in.Below(12);
    if(!SourceAllowed(kindNames[kind]))
        return false;
    Source source;
    source.path = path;
    std::error_code error;
    switch(kind)
    {
    case 0:
    case 1:
        source = StoredSound(in, path);
        break;
    case 2:
        source = BankSource(in, input, folder);
        break;
    case 3:
        source = CollectionSource(in, input, folder);
        break;
    case 4:
        source = InfoSource(in, path);
        break;
    case 5:
        WriteBytes(path, in.Bytes(in.Below(64)));
        break;
    case 6:
    {
        // A symbolic link: relative to another source, absolute to a user's file outside, dangling, to a file of
        // the library, or out of the sources through "..".
        const uint32_t target = in.Below(5);
        const Source* linked = nullptr;
        std::vector<const Source*> sounds;
        for(const Source& source : input.sources)
            if(source.kind == Source::Sound && !source.viaLink && IsUnder(source.path, Space().Sources()))
                sounds.push_back(&source);
        if(target == 0 && !sounds.empty())
        {
            linked = sounds[in.Below(static_cast<uint32_t>(sounds.size()))];
            fs::create_symlink(fs::relative(linked->path, folder, error), path, error);
        }
        else if(target == 1 && !input.outsideFiles.empty())
        {
            const std::string file = input.outsideFiles[in.Below(static_cast<uint32_t>(input.outsideFiles.size()))];
            fs::create_symlink(file, path, error);
            for(const Source& source : input.sources)
                if(source.path == file)
                    linked = &source;
        }
        else if(target == 2)
            fs::create_symlink(folder + "/nothing-here", path, error);
        else if(target == 3)
        {
            // To a user's sound in the library: taken as a copy of it, or skipped.
            const std::string file = Space().library->GetFilePathForUuid(UserUuid(0)).toString();
            fs::create_symlink(file, path, error);
            const auto row = input.model.rows.find(UuidText(UserUuid(0)));
            if(row != input.model.rows.end() && row->second.owner == Fuzz::ModelOwner::User)
            {
                source.kind = Source::Sound;
                source.viaLink = true;
                source.uuid = row->first;
                source.type = row->second.type;
                source.name = {row->second.name, row->second.nameKnown};
                source.tags = row->second.tags;
                source.tagsPlain = row->second.tagsKnown;
                source.bytes = FileBytes(file);
                source.row = row->second;
            }
        }
        else if(!input.outsideFiles.empty())
        {
            const std::string file = input.outsideFiles.back();
            fs::create_symlink(fs::relative(file, folder, error), path, error);
            for(const Source& source : input.sources)
                if(source.path == file)
                    linked = &source;
        }
        if(linked != nullptr && linked->kind == Source::Sound)
        {
            source = *linked;
            source.path = path;
            source.viaLink = true;
        }
        break;
    }
    case 7:
    {
        // A hard link to a user's file outside, or to another source.
        std::vector<const Source*> regular;
        for(const Source& source : input.sources)
            if(source.kind == Source::Sound && !source.viaLink)
                regular.push_back(&source);
        if(!regular.empty())
        {
            const Source* linked = regular[in.Below(static_cast<uint32_t>(regular.size()))];
            fs::create_hard_link(linked->path, path, error);
            if(!error)
            {
                source = *linked;
                source.path = path;
            }
        }
        break;
    }
    case 8:
        ::mkfifo(path.c_str(), 0600);
        break;
    case 9:
        if(fs::create_directory(path, error) && !hidden)
            input.folders.push_back(path);
        break;
    default:
    {
        // A stored sound among the user's files outside the sources, a target for links.
        const std::string file = Space().Outside() + "/o" + std::to_string(index) + ".prog";
        source = StoredSound(in, file);
        input.outsideFiles.push_back(file);
        break;
    }
    }
    source.hidden = hidden && source.kind != Source::Bank && source.kind != Source::Collection;
    if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
        std::fprintf(stderr, "  wrote %s (kind %u)\n", source.path.c_str(), kind);
    input.sources.push_back(source);
    input.units += 1;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// What the library holds

std::vector<std::string> Texts(const google::protobuf::RepeatedPtrField<std::string>& field)
{
    return std::vector<std::string>(field.begin(), field.end());
}

Fuzz::LibrarySnapshot Snapshot(Orvane::SoundLibrary& library)
{
    Fuzz::LibrarySnapshot snapshot;
    Orvane::SparseSet<int64_t> all, existing;
    all.AddRange({1, int64_t(1) << 40});
    library.GetDatabase()->GetExistingRows(all, existing);
    google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
    library.ReadRecords(existing, records);
    const std::string collectionFolder = library.GetCollectionFolder().toString();
    for(const Orvane::SoundDatabase::Record& record : records)
    {
        Poco::UUID uuid;
        Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
        Fuzz::LibraryRow row;
        row.rowId = record.id();
        Fuzz::ModelSound& sound = row.row;
        sound.rowId = record.id();
        const VelkProtocolMessage::ObjectInfo& info = record.info();
        sound.type = record.data_type();
        sound.name = info.name();
        sound.tags = Texts(info.tag());
        sound.genres = Texts(info.genre());
        sound.author = info.author();
        sound.rating = info.rating();
        sound.collectionName = info.collection_name();
        sound.index = info.index_in_collection();
        Orvane::VelkUuid reference;
        if(info.reference_uuid_size() > 0 && Orvane::UuidUtil::CopyFromBytes(info.reference_uuid(0), reference))
            sound.reference = UuidText(Poco::UUID(reference));
        std::string bytes = Fuzz::UuidBytes(uuid);
        if(sound.type == 2 && !sound.reference.empty())
        {
            sound.owner = Fuzz::ModelOwner::Bank;
            sound.ownerNumber = reference.GetCollectionNumber();
        }
        else if(Orvane::UuidUtil::IsVelkUuid(uuid) && bytes[9] == 6)
        {
            Orvane::VelkUuid velk;
            Orvane::UuidUtil::CopyFromBytes(bytes, velk);
            sound.owner = Fuzz::ModelOwner::Collection;
            sound.ownerNumber = velk.GetCollectionNumber();
        }
        if(sound.owner != Fuzz::ModelOwner::Bank)
        {
            sound.collectionName.clear();
            sound.index = 0;
        }
        const std::string path = library.GetFilePathForUuid(uuid).toString();
        struct stat status;
        row.hasOwnFile =
            !IsUnder(path, collectionFolder) && ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
        if(row.hasOwnFile)
        {
            row.fileBytes = FileBytes(path);
            StoredParts parts = PartsOf(row.fileBytes);
            row.fileBody = std::move(parts.body);
            row.fileBodyUnnamed = std::move(parts.unnamedBody);
            row.fileStoredName = std::move(parts.storedName);
            VelkProtocolMessage::ObjectInfo stored;
            row.fileAgrees = Orvane::StorableObjectBase::ReadObjectInfoFromFile(path, &stored, nullptr) &&
                             stored.uuid() == info.uuid() && stored.name() == info.name() &&
                             Texts(stored.tag()) == sound.tags && Texts(stored.genre()) == sound.genres &&
                             stored.author() == info.author() && stored.rating() == info.rating();
        }
        snapshot.rows[UuidText(uuid)] = row;
    }
    for(const uint32_t bank : banks)
    {
        const std::string path = library.GetFilePathForUuid(Poco::UUID(BankFileUuid(bank))).toString();
        if(fs::is_regular_file(path))
            snapshot.bankFiles[bank] = FileBytes(path);
    }
    for(const uint32_t number : collections)
    {
        const std::string path = library.GetFilePathForUuid(Poco::UUID(CollectionFileUuid(number))).toString();
        if(fs::is_regular_file(path))
            snapshot.collectionFiles[number] = FileBytes(path);
    }
    return snapshot;
}

/** Every entry below the user's folders (the sources and the outside folder), by path: a regular file's bytes, a
    link's target, or the kind of anything else. */
std::map<std::string, std::string> UserEntries()
{
    std::map<std::string, std::string> entries;
    for(const std::string& folder : {Space().Sources(), Space().Outside()})
    {
        std::error_code error;
        for(fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
            const fs::file_status status = it->symlink_status(error);
            const std::string path = it->path().string();
            if(fs::is_symlink(status))
                entries[path] = "link to " + fs::read_symlink(it->path(), error).string();
            else if(fs::is_regular_file(status))
                entries[path] = "file " + FileBytes(path);
            else
                entries[path] = fs::is_directory(status) ? "folder" : "other";
        }
    }
    return entries;
}

// The library as it is now: what the last check read, when nothing has run since, else read anew. Each reading
// serves once.
Fuzz::LibrarySnapshot LibraryNow(Input& input)
{
    std::optional<Fuzz::LibrarySnapshot> checked = std::exchange(input.checkedLibrary, std::nullopt);
    return checked ? std::move(*checked) : Snapshot(*Space().library);
}

// The user's entries as they are now, as LibraryNow.
std::map<std::string, std::string> UserEntriesNow(Input& input)
{
    std::optional<std::map<std::string, std::string>> checked = std::exchange(input.checkedUserEntries, std::nullopt);
    return checked ? std::move(*checked) : UserEntries();
}

// ---------------------------------------------------------------------------------------------------------------
// Operations

enum class Kind
{
    Write,
    ImportFolder,
    ImportFile,
    Buffer,
    Rename,
    Tag,
    Untag,
    Metadata,
    Delete,
    Duplicate,
    Rebuild,
    SetUp,
    Restart,
    Kill,
    Second,
    Count, // the operations above take an opcode of their own; those below, opcodes of SoundLibraryModelCalls.h
    Buffers,
    ObjectInfo,
    DeleteType,
    Remap,
    Export
};
const char* const kindNames[] = {"write",       "import",   "import-file", "buffer",    "rename",  "tag",
                                 "untag",       "metadata", "delete",      "duplicate", "rebuild", "setup",
                                 "restart",     "kill",     "second",      "",          "buffers", "object-info",
                                 "delete-type", "remap",    "export"};

/** An object information sent to UpdateObjectInfo(s), with what the model needs of it. */
struct InfoEdit
{
    std::string uuid; // empty: the nil UUID
    VelkProtocolMessage::ObjectInfo info;
    bool refused = false; // a tag holds ";" or NUL
};

struct Operation
{
    Kind kind = Kind::Write;
    // Imports
    bool move = false;
    bool makeUnique = false;
    size_t folderIndex = 0; // among the source folders
    size_t sourceIndex = 0; // for a file import
    std::string buffer;
    Source bufferSource;
    std::vector<Source> bufferSources; // ImportFromBuffers
    std::vector<InfoEdit> infos;       // UpdateObjectInfo (single) or UpdateObjectInfos
    bool single = false;               // the one-item call: UpdateObjectInfo, ExportToBuffer
    std::vector<int> types;            // DeleteAllSoundsForType
    bool excludeRating = false;        // exports
    std::map<Poco::UUID, std::string> remapSources;
    std::set<std::string> remapTargets;
    // Row sets: the rows at these positions of the table and ranges around them
    std::vector<std::pair<uint32_t, uint32_t>> picks; // (kind, argument)
    int64_t lastRow = -1; // when not negative, rows past it are not picked (rows another run adds); 0: none
    std::string text;
    std::vector<std::string> tags;
    int column = 0;
    bool rename = false;
};

// An object information for UpdateObjectInfo(s): the UUID of a user's sound, a bank multisample, a collection item
// or none; plain texts and metadata, tags that may hold a separator.
InfoEdit ChosenInfoEdit(Reader& in)
{
    InfoEdit edit;
    const uint32_t choice = in.Below(6); // a user's sound's twice as often
    const Poco::UUID uuid = InfoTarget(in, choice < 2 ? 0 : choice - 1);
    if(!uuid.isNull())
    {
        edit.uuid = UuidText(uuid);
        edit.info.set_uuid(Fuzz::UuidBytes(uuid));
    }
    static const char* const names[] = {"Edited", "Piano", "Pad_2"};
    edit.info.set_name(names[in.Below(3)]);
    bool plain = true;
    for(const std::string& tag : ChosenTags(in, plain))
        edit.info.add_tag(tag);
    edit.refused = !plain;
    static const char* const genres[] = {"Jazz", "Rock"};
    if(in.Below(2) == 0)
        edit.info.add_genre(genres[in.Below(2)]);
    edit.info.set_author(in.Below(2) == 0 ? "Someone" : "");
    edit.info.set_rating(in.Below(6));
    return edit;
}

// A row pick: its kind, then its argument.
std::pair<uint32_t, uint32_t> ChosenPick(Reader& in)
{
    const uint32_t kind = in.Below(4);
    return {kind, in.Byte()};
}

Operation ReadOperation(Reader& in, Kind kind, const Input& input)
{
    Operation op;
    op.kind = kind;
    switch(kind)
    {
    case Kind::ImportFolder:
    case Kind::ImportFile:
        op.move = in.Below(2) == 1;
        op.makeUnique = in.Below(4) == 0;
        op.folderIndex = in.Below(static_cast<uint32_t>(input.folders.size()));
        op.sourceIndex = in.Byte();
        break;
    case Kind::Buffer:
    {
        op.makeUnique = in.Below(4) == 0;
        const std::string path = Space().Outside() + "/.buffer";
        op.bufferSource = StoredSound(in, path);
        std::error_code error;
        fs::remove(path, error);
        op.buffer = op.bufferSource.bytes;
        break;
    }
    case Kind::Rename:
    case Kind::Tag:
    case Kind::Untag:
    case Kind::Metadata:
    case Kind::Delete:
    case Kind::Duplicate:
    {
        const uint32_t count = 1 + in.Below(3);
        for(uint32_t k = 0; k < count; ++k)
            op.picks.push_back(ChosenPick(in));
        static const char* const names[] = {"Renamed", "Piano", "Pad_2", "Lead"};
        op.text = names[in.Below(4)];
        bool plain = true;
        op.tags = ChosenTags(in, plain);
        op.column = in.Below(3);
        op.rename = in.Below(2) == 1;
        break;
    }
    case Kind::Buffers:
    {
        op.makeUnique = in.Below(4) == 0;
        const std::string path = Space().Outside() + "/.buffer";
        for(uint32_t count = 1 + in.Below(4); op.bufferSources.size() < count;)
            op.bufferSources.push_back(StoredSound(in, path));
        std::error_code error;
        fs::remove(path, error);
        break;
    }
    case Kind::ObjectInfo:
    {
        op.single = in.Below(2) == 0;
        for(uint32_t count = op.single ? 1 : 1 + in.Below(3); op.infos.size() < count;)
            op.infos.push_back(ChosenInfoEdit(in));
        break;
    }
    case Kind::DeleteType:
    {
        static const char* const types[] = {"Program", "Performance", "MultiSampleSet", "Scale", "MultiSample"};
        for(uint32_t count = 1 + in.Below(2), k = 0; k < count; ++k)
            op.types.push_back(PayloadDataType(types[in.Below(5)]));
        break;
    }
    case Kind::Remap:
    {
        // Sources among the installed bank's and bank 8's multisamples, or (4-7) among those the user's
        // multisample sets reference; names among four, or (4-7) among those the target banks' multisamples carry;
        // targets among the banks' names.
        static const char* const names[] = {"Piano", "Organ", "Harp", "Flute"};
        const std::set<Poco::UUID> referenced = ReferencedMultiSamples(input.model);
        std::vector<std::pair<Poco::UUID, uint32_t>> picked; // each source with its name's choice
        for(uint32_t count = 1 + in.Below(3), k = 0; k < count; ++k)
        {
            const uint32_t choice = in.Below(8);
            Poco::UUID uuid;
            if(choice < 2)
                uuid = Poco::UUID(Positional(5, choice));
            else if(choice < 4 || referenced.empty())
                uuid = BankOwnUuid(8, in.Below(5));
            else
                uuid = *std::next(referenced.begin(), in.Below(static_cast<uint32_t>(referenced.size())));
            picked.emplace_back(uuid, in.Below(8));
        }
        static const char* const banks[] = {"Keys", "Mine", "Drums"};
        for(uint32_t mask = 1 + in.Below(7), k = 0; k < 3; ++k)
            if(mask & (1u << k))
                op.remapTargets.insert(banks[k]);
        std::set<std::string> carried;
        for(const auto& [uuid, sound] : input.model.rows)
            if(sound.owner == Fuzz::ModelOwner::Bank && op.remapTargets.count(sound.collectionName) != 0)
                carried.insert(sound.name);
        for(const auto& [uuid, choice] : picked)
            op.remapSources[uuid] = choice < 4 || carried.empty()
                                        ? names[choice % 4]
                                        : *std::next(carried.begin(), (choice - 4) % carried.size());
        break;
    }
    case Kind::Export:
    {
        op.single = in.Below(2) == 0;
        op.excludeRating = in.Below(2) == 0;
        for(uint32_t count = 1 + in.Below(3), k = 0; k < count; ++k)
            op.picks.push_back(ChosenPick(in));
        break;
    }
    default:
        break;
    }
    return op;
}

// The rows an operation picks: positions in the table's current rows, short runs of ids, and ranges far wider than
// the table.
Orvane::SparseSet<int64_t> PickedRows(const Operation& op, const Fuzz::LibrarySnapshot& before)
{
    std::vector<int64_t> ids;
    for(const auto& [uuid, row] : before.rows)
        ids.push_back(row.rowId);
    std::sort(ids.begin(), ids.end());
    Orvane::SparseSet<int64_t> rows;
    for(const auto& [kind, argument] : op.picks)
    {
        const int64_t id = ids.empty() ? 1 : ids[argument % ids.size()];
        switch(kind)
        {
        case 0:
            rows.AddRange({id, id + 1});
            break;
        case 1:
            rows.AddRange({id, id + 1 + argument % 7});
            break;
        case 2:
            rows.AddRange({1, int64_t(1) << 40});
            break;
        default:
            rows.AddRange({std::max<int64_t>(0, id - 3), int64_t(1) << 62});
            break;
        }
    }
    if(op.lastRow >= 0)
        rows.RemoveRange({op.lastRow + 1, int64_t(1) << 62});
    return rows;
}

std::vector<std::string> PickedUuids(const Orvane::SparseSet<int64_t>& rows, const Fuzz::LibrarySnapshot& before)
{
    std::vector<std::pair<int64_t, std::string>> picked;
    for(const auto& [uuid, row] : before.rows)
        if(rows.Contains(row.rowId))
            picked.emplace_back(row.rowId, uuid);
    std::sort(picked.begin(), picked.end());
    std::vector<std::string> uuids;
    for(const auto& entry : picked)
        uuids.push_back(entry.second);
    return uuids;
}

// The entries of a folder walk in the order the import reads them: the folder's files (links among them) in listing
// order, then each of its folders' walks in listing order; names beginning with "." are not read.
void WalkInImportOrder(const std::string& folder, std::vector<std::string>& files)
{
    std::vector<std::string> folders;
    std::error_code error;
    for(fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        if(it->path().filename().string().rfind('.', 0) == 0)
            continue;
        std::error_code kind;
        if(it->is_symlink(kind))
            files.push_back(it->path().string());
        else if(it->is_directory(kind))
            folders.push_back(it->path().string());
        else if(it->is_regular_file(kind))
            files.push_back(it->path().string());
    }
    for(const std::string& inner : folders)
        WalkInImportOrder(inner, files);
}

// The sources a folder or file import reaches, in the order it reads them: regular files and links to them below
// the folder (hidden names and hidden folders aside), as they are now.
std::vector<const Source*> ReachedSources(const Operation& op, const Input& input)
{
    std::vector<std::string> paths;
    if(op.kind == Kind::ImportFile)
    {
        if(!input.sources.empty())
            paths.push_back(input.sources[op.sourceIndex % input.sources.size()].path);
    }
    else
        WalkInImportOrder(input.folders[op.folderIndex % input.folders.size()], paths);
    std::map<std::string, const Source*> lastWritten;
    for(const Source& source : input.sources)
        lastWritten[source.path] = &source;
    std::vector<const Source*> present;
    for(const std::string& path : paths)
    {
        const auto found = lastWritten.find(path);
        if(found == lastWritten.end())
            continue;
        const Source* source = found->second;
        // A single file that lies in the library is refused, also when a link leads there.
        if(op.kind == Kind::ImportFile && source->row)
            continue;
        if(source->kind != Source::Other && FileBytes(source->path) == source->bytes)
            present.push_back(source);
    }
    return present;
}

// A link to a sound in the library names what that sound is now, or nothing once it is gone.
void RefreshLinksIntoTheLibrary(Input& input)
{
    for(Source& source : input.sources)
    {
        if(!source.row)
            continue;
        const auto row = input.model.rows.find(source.uuid);
        if(row == input.model.rows.end() || row->second.owner != Fuzz::ModelOwner::User)
        {
            source.bytes = std::string(1, '\0'); // no file has these bytes: the import does not reach it
            continue;
        }
        source.row = row->second;
        source.bytes = FileBytes(source.path);
    }
}

// A stored sound whose object information does not read: over the largest stored message, or a name that is not
// UTF-8 (its message does not parse).
bool Unreadable(const Source& source)
{
    return source.name.value.size() > Orvane::SoundLibrary::MaxStoredMessageBytes || !ValidUtf8(source.name.value);
}

// A stored sound whose record the library refuses: a NUL in its name, a ";" or NUL in a tag.
bool RefusedTexts(const Source& source)
{
    return HoldsSeparator(source.tags) || source.name.value.find('\0') != std::string::npos;
}

// The row a stored sound's source gives.
Fuzz::ModelSound SoundOf(const Source& source)
{
    const StoredParts parts = PartsOf(source.bytes);
    if(source.row)
    {
        Fuzz::ModelSound sound = *source.row;
        sound.bytes = source.bytes;
        sound.body = parts.body;
        sound.unnamedBody = parts.unnamedBody;
        sound.storedNameFollows = false;
        return sound;
    }
    Fuzz::ModelSound sound;
    sound.body = parts.body;
    sound.unnamedBody = parts.unnamedBody;
    sound.type = source.type;
    sound.name = source.name.value;
    sound.tags = source.tags;
    sound.tagsKnown = source.tagsPlain;
    sound.bytes = source.bytes;
    return sound;
}

// The names of each data type's rows as a run writes them, for the unique names it gives: the rows' by UUID, the
// new rows' and the numbers the run has given under keys of their own (a number given stays taken for the run,
// also when no row carries it). A type's names are unknown once a row of it may carry either of two names or one
// the model cannot predict; all are, once a bank or collection is read anew.
class RunNames
{
public:
    explicit RunNames(const Fuzz::SoundLibraryModel& model)
    {
        for(const auto& [uuid, sound] : model.rows)
            Follow(uuid, {sound});
    }

    void Follow(const std::string& key, const std::vector<std::optional<Fuzz::ModelSound>>& options)
    {
        names.erase(key);
        std::optional<Fuzz::ModelSound> first;
        for(const auto& option : options)
            if(option)
            {
                if(!option->nameKnown || (first && (first->name != option->name || first->type != option->type)))
                    unknownTypes.insert(option->type);
                if(!first)
                    first = option;
            }
        if(first)
            names[key] = {first->type, first->name};
    }
    void Add(const Fuzz::ModelSound& sound) { Follow("new " + std::to_string(added++), {sound}); }
    void AllUnknown() { allUnknown = true; }
    bool Known(int type) const { return !allUnknown && unknownTypes.count(type) == 0; }
    void Unknown(int type) { unknownTypes.insert(type); }
    bool Used(int type, const std::string& name) const
    {
        return std::any_of(names.begin(), names.end(),
                           [&](const auto& entry) { return entry.second == std::make_pair(type, name); });
    }
    // The unique name of a sound of the type; taken from here on.
    std::string Unique(int type, const std::string& name)
    {
        std::vector<std::string> used;
        for(const auto& [key, entry] : names)
            if(entry.first == type)
                used.push_back(entry.second);
        const std::string unique = Fuzz::SoundLibraryModel::UniqueName(name, used);
        Fuzz::ModelSound taken;
        taken.type = type;
        taken.name = unique;
        Add(taken);
        return unique;
    }

private:
    std::map<std::string, std::pair<int, std::string>> names;
    std::set<int> unknownTypes;
    bool allUnknown = false;
    size_t added = 0;
};

// The outcome of importing the sources, read in order: a sound takes its source's row (a row of a bank or
// collection is not its to take), with a new UUID and a unique name when asked; a bank's or collection's rows follow
// its file; a bare object information replaces the information of the row its UUID has by then (keeping what ties
// the row to its bank or collection), and is skipped when there is none.
Fuzz::ModelOutcome ImportOutcome(const std::vector<const Source*>& sources, bool makeUnique,
                                 const Fuzz::SoundLibraryModel& model, bool buffer)
{
    Fuzz::ModelOutcome outcome;
    // The states each UUID may be in as the sources are read.
    const auto statesOf = [&](const std::string& uuid) -> std::vector<std::optional<Fuzz::ModelSound>>&
    {
        auto found = outcome.choices.find(uuid);
        if(found == outcome.choices.end())
            found =
                outcome.choices.emplace(uuid, std::vector<std::optional<Fuzz::ModelSound>>{model.Known(uuid)}).first;
        return found->second;
    };
    RunNames names(model);
    std::set<std::string> bankMembersRead; // of the bank files read so far
    for(const Source* source : sources)
    {
        if(source->kind == Source::Bank || source->kind == Source::Collection)
        {
            (source->kind == Source::Bank ? outcome.banksMayChange : outcome.collectionsMayChange)
                .insert(source->number);
            names.AllUnknown();
            if(const auto version = model.bankVersions.find(source->bytes);
               source->kind == Source::Bank && version != model.bankVersions.end())
                for(const Fuzz::ModelMember& member : version->second.members)
                    bankMembersRead.insert(member.uuid);
            continue;
        }
        if(source->kind == Source::Info)
        {
            if(source->uuid.empty() || !source->tagsPlain || HoldsSeparator(source->tags))
                continue;
            if(bankMembersRead.count(source->uuid) != 0)
            {
                // The row a bank file read earlier gives, new or not, takes the information.
                Fuzz::ModelSound& texts = outcome.informedMembers[source->uuid];
                texts.name = source->name.value;
                texts.tags = source->tags;
            }
            std::vector<std::optional<Fuzz::ModelSound>>& states = statesOf(source->uuid);
            // A collection's item has no file of its own to take the information: it is refused (the import of a
            // single file fails; whether a folder's import keeps the item's row as it was is not promised).
            std::vector<std::optional<Fuzz::ModelSound>> refused;
            for(const std::optional<Fuzz::ModelSound>& state : states)
                if(state && state->owner == Fuzz::ModelOwner::Collection)
                    refused.push_back(state);
            for(std::optional<Fuzz::ModelSound>& state : states)
            {
                if(!state)
                    continue;
                state->name = source->name.value;
                state->nameKnown = true;
                state->tags = source->tags;
                state->tagsKnown = true;
                state->genres.clear();
                state->author.clear();
                state->rating = 0;
                state->bytes.reset();
            }
            states.insert(states.end(), refused.begin(), refused.end());
            names.Follow(source->uuid, states);
            continue;
        }
        if(source->kind != Source::Sound)
            continue;
        Fuzz::ModelSound sound = SoundOf(*source);
        const bool unreadable = Unreadable(*source);
        if(makeUnique && !source->uuid.empty() && !unreadable)
        {
            // Named before its record is checked: a refused record's number stays taken too.
            if(!names.Known(sound.type))
            {
                sound.nameKnown = false;
                names.Unknown(sound.type);
            }
            else if(names.Used(sound.type, sound.name))
                sound.name = names.Unique(sound.type, sound.name);
        }
        if(unreadable || RefusedTexts(*source))
            continue;
        if(source->uuid.empty() || makeUnique)
        {
            sound.bytes.reset(); // it carries its new UUID
            sound.rowId = 0;
            outcome.newSounds.push_back(sound);
            names.Add(sound);
            if(!buffer)
                ++outcome.requiredNewSounds;
            continue;
        }
        // A UUID in the space of a collection whose file is in the library is that collection's alone; one in a
        // space nobody claims may be taken or refused.
        const Poco::UUID uuid = UuidOf(source->uuid);
        const bool makerSpace = Orvane::UuidUtil::IsVelkUuid(uuid);
        Orvane::VelkUuid velk;
        const bool claimed = makerSpace && Orvane::UuidUtil::CopyFromBytes(Fuzz::UuidBytes(uuid), velk) &&
                             model.collectionFiles.count(velk.GetCollectionNumber()) != 0;
        std::vector<std::optional<Fuzz::ModelSound>>& states = statesOf(source->uuid);
        std::vector<std::optional<Fuzz::ModelSound>> next;
        for(const std::optional<Fuzz::ModelSound>& state : states)
        {
            if(claimed || (state && state->owner != Fuzz::ModelOwner::User))
            {
                next.push_back(state); // a bank's or collection's row: not the sound's to take
                continue;
            }
            Fuzz::ModelSound taken = sound;
            taken.rowId = state ? state->rowId : 0;
            next.push_back(taken);
            if(makerSpace)
                next.push_back(state);
        }
        states = next;
        names.Follow(source->uuid, states);
    }
    return outcome;
}

std::vector<std::string> Changed(std::vector<std::string> tags, const std::vector<std::string>& change, bool add)
{
    for(const std::string& tag : change)
    {
        if(add)
        {
            if(std::find(tags.begin(), tags.end(), tag) == tags.end())
                tags.push_back(tag);
        }
        else
            tags.erase(std::remove(tags.begin(), tags.end(), tag), tags.end());
    }
    return tags;
}

// What a rename, tag, untag or metadata edit sets in each row it picks.
void ApplyEdit(const Operation& op, Fuzz::ModelSound& sound)
{
    if(op.kind == Kind::Rename)
        sound.name = op.text;
    else if(op.kind == Kind::Tag || op.kind == Kind::Untag)
        sound.tags = Changed(sound.tags, op.tags, op.kind == Kind::Tag);
    else if(op.column == 0)
        sound.author = op.text;
    else if(op.column == 1)
        sound.rating = static_cast<uint32_t>(op.text.size());
    else
        sound.genres = {op.text};
}

// The first ids of the rows that exist, for an operation that takes a list: ids that do not exist yet could name
// the rows the operation itself adds.
std::vector<int64_t> IdList(const Orvane::SparseSet<int64_t>& rows, const Fuzz::LibrarySnapshot& before, size_t limit)
{
    std::vector<int64_t> ids;
    for(const auto& [uuid, row] : before.rows)
        if(rows.Contains(row.rowId))
            ids.push_back(row.rowId);
    std::sort(ids.begin(), ids.end());
    ids.resize(std::min(ids.size(), limit));
    return ids;
}

// A user's sound with the references of its stored multisample set that the table maps elsewhere rewritten, as a
// remap writes it (the object information as read, the message's current version); nullopt when its file reads
// as no multisample set or the table changes none of them. Its stored name stays.
std::optional<Fuzz::ModelSound> RemappedSound(const Fuzz::ModelSound& sound,
                                              const std::map<std::string, std::string>& table)
{
    VelkProtocolMessage::MultiSampleSet set;
    VelkProtocolMessage::ObjectInfo info;
    if(!ReadStoredSet(sound, set, info))
        return std::nullopt;
    bool changed = false;
    for(VelkProtocolMessage::MultiSampleSet::VelocityZone& zone : *set.mutable_velocity_zone())
    {
        if(!zone.has_multisample_reference() || zone.multisample_reference().uuid().size() != 16)
            continue;
        Poco::UUID old;
        old.copyFrom(zone.multisample_reference().uuid().data());
        const auto entry = table.find(UuidText(old));
        if(entry == table.end() || entry->second == UuidText(old))
            continue;
        zone.mutable_multisample_reference()->set_uuid(Fuzz::UuidBytes(Poco::UUID(entry->second)));
        changed = true;
    }
    std::string bytes;
    if(!changed || !WriteStoredSet(set, info, bytes))
        return std::nullopt;
    Fuzz::ModelSound rewritten = sound;
    rewritten.bytes = std::move(bytes);
    StoredParts parts = PartsOf(*rewritten.bytes);
    rewritten.body = std::move(parts.body);
    rewritten.unnamedBody = std::move(parts.unnamedBody);
    return rewritten;
}

// What a remap meets: its sources and targets, the user's multisample sets and those referencing a source, the
// sources a target bank's other multisample carries the name of, and the files it rewrites.
void TraceRemap(const Operation& op, const Fuzz::SoundLibraryModel& model,
                const std::vector<std::map<std::string, std::string>>& tables, const Fuzz::ModelOutcome& outcome)
{
    std::string sources;
    for(const auto& [uuid, name] : op.remapSources)
        sources += " " + UuidText(uuid) + " '" + name + "'";
    std::string targets;
    for(const std::string& target : op.remapTargets)
        targets += " " + target;
    size_t sets = 0;
    size_t referencing = 0;
    for(const auto& [uuid, sound] : model.rows)
        if(const std::optional<std::set<Poco::UUID>> references = SetReferences(sound))
        {
            ++sets;
            referencing +=
                std::any_of(references->begin(), references->end(),
                            [&](const Poco::UUID& reference) { return op.remapSources.count(reference) != 0; })
                    ? 1
                    : 0;
        }
    size_t named = 0;
    size_t elsewhere = 0;
    for(const auto& [source, target] : tables.front())
    {
        ++named;
        elsewhere += source != target ? 1 : 0;
    }
    std::fprintf(stderr,
                 "  remap of%s onto%s: %zu multisample sets, %zu referencing a source; %zu sources named in the "
                 "targets, %zu elsewhere; %zu files rewritten\n",
                 sources.c_str(), targets.c_str(), sets, referencing, named, elsewhere, outcome.choices.size());
}

// UpdateObjectInfo(s): each information in order replaces the texts and metadata of its UUID's row (what ties the
// row to its bank stays) and its file's object information (the stored messages stay, the name inside them too).
// The first without a row, with a refused tag or without a file to take it (a collection item's) ends the call:
// the updates before it stay (UpdateObjectInfos), or nothing changes (UpdateObjectInfo). complete: none ended it.
Fuzz::ModelOutcome ObjectInfoOutcome(const Operation& op, const Fuzz::SoundLibraryModel& model,
                                     bool* complete = nullptr)
{
    Fuzz::ModelOutcome outcome;
    bool all = true;
    for(const InfoEdit& edit : op.infos)
    {
        const auto earlier = outcome.choices.find(edit.uuid);
        std::optional<Fuzz::ModelSound> row =
            earlier != outcome.choices.end() ? earlier->second.front() : model.Known(edit.uuid);
        if(edit.uuid.empty() || edit.refused || !row || row->owner == Fuzz::ModelOwner::Collection)
        {
            all = false;
            break;
        }
        row->name = edit.info.name();
        row->nameKnown = true;
        row->tags = Texts(edit.info.tag());
        row->tagsKnown = true;
        row->genres = Texts(edit.info.genre());
        row->author = edit.info.author();
        row->rating = edit.info.rating();
        if(row->owner == Fuzz::ModelOwner::User)
        {
            row->bytes.reset();
            row->storedNameFollows = false;
        }
        outcome.choices[edit.uuid] = {row};
    }
    if(complete != nullptr)
        *complete = all;
    if(!all && op.single)
        return Fuzz::ModelOutcome();
    return outcome;
}

// The outcome of an operation over the state before it.
Fuzz::ModelOutcome Expect(const Operation& op, const Input& input, const Fuzz::LibrarySnapshot& before)
{
    const Fuzz::SoundLibraryModel& model = input.model;
    Fuzz::ModelOutcome outcome;
    switch(op.kind)
    {
    case Kind::ImportFolder:
    case Kind::ImportFile:
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            for(const Source* source : ReachedSources(op, input))
                std::fprintf(stderr, "  source %s: kind %d%s, id %s, name '%s'\n", source->path.c_str(), source->kind,
                             source->viaLink ? " through a link" : "", source->uuid.c_str(),
                             source->name.value.substr(0, 20).c_str());
        return ImportOutcome(ReachedSources(op, input), op.makeUnique, model, false);
    case Kind::Buffer:
    {
        const std::vector<const Source*> sources{&op.bufferSource};
        return ImportOutcome(sources, op.makeUnique, model, true);
    }
    case Kind::Rename:
    case Kind::Tag:
    case Kind::Untag:
    case Kind::Metadata:
    {
        const std::vector<std::string> uuids = PickedUuids(PickedRows(op, before), before);
        if((op.kind == Kind::Tag || op.kind == Kind::Untag) && HoldsSeparator(op.tags))
            return outcome; // refused: nothing changes
        return model.Edited(
            uuids, [&](Fuzz::ModelSound& sound) { ApplyEdit(op, sound); }, op.kind == Kind::Rename);
    }
    case Kind::Delete:
        for(const std::string& uuid : PickedUuids(PickedRows(op, before), before))
            outcome.Allow(uuid, std::nullopt);
        return outcome;
    case Kind::Duplicate:
    {
        // One copy per user's sound, in the order asked, each renamed to a unique name when asked.
        RunNames names(model);
        for(const int64_t id : IdList(PickedRows(op, before), before, 8))
        {
            const auto found = std::find_if(before.rows.begin(), before.rows.end(),
                                            [&](const auto& entry) { return entry.second.rowId == id; });
            if(found == before.rows.end())
                continue;
            const Fuzz::ModelSound& source = model.rows.at(found->first);
            if(source.owner != Fuzz::ModelOwner::User)
                continue;
            Fuzz::ModelSound copy = source;
            copy.bytes.reset(); // it carries its new UUID
            copy.rowId = 0;
            if(op.rename)
                copy.name = names.Unique(copy.type, copy.name);
            outcome.newSounds.push_back(copy);
            ++outcome.requiredNewSounds;
        }
        return outcome;
    }
    case Kind::Rebuild:
        // Every row comes back from the files in place: a user's sound from its own file, a bank's and a
        // collection's members from theirs.
        outcome.membersFromFiles = true;
        return outcome;
    case Kind::Buffers:
    {
        // In order, up to the first that does not read as a stored sound.
        std::vector<const Source*> sources;
        for(const Source& source : op.bufferSources)
        {
            sources.push_back(&source);
            if(Unreadable(source))
                break;
        }
        return ImportOutcome(sources, op.makeUnique, model, true);
    }
    case Kind::ObjectInfo:
        return ObjectInfoOutcome(op, model);
    case Kind::DeleteType:
        for(const auto& [uuid, sound] : model.rows)
            if(std::find(op.types.begin(), op.types.end(), sound.type) != op.types.end())
                outcome.Allow(uuid, std::nullopt);
        return outcome;
    case Kind::Remap:
    {
        std::map<std::string, std::string> sources;
        for(const auto& [uuid, name] : op.remapSources)
            sources[UuidText(uuid)] = name;
        const auto tables = model.RemapTables(sources, op.remapTargets);
        outcome = model.Remapped(tables, RemappedSound);
        if(std::getenv("QUARVEL_MODEL_TRACE") != nullptr)
            TraceRemap(op, model, tables, outcome);
        return outcome;
    }
    default:
        return outcome;
    }
}

/** What an operation answered. */
struct Answer
{
    bool given = false; // the operation was called
    bool ok = false;
    Orvane::SoundLibraryBase::ImportResult result;
    Orvane::SoundLibraryBase::DuplicateResult copies;
    std::vector<int64_t> copied;        // the rows a duplicate was asked to copy
    Orvane::SparseSet<int64_t> updated; // by UpdateObjectInfo(s)
    std::vector<int64_t> exportedRows;  // the rows an export was asked for
    std::vector<std::string> exported;
    std::string log; // of a remap
};

// Runs the operation on the library; what it answered, when asked.
void Execute(const Operation& op, Input& input, Orvane::SoundLibrary& library, const Fuzz::LibrarySnapshot& before,
             Answer* answer = nullptr)
{
    Answer ignored;
    Answer& given = answer != nullptr ? *answer : ignored;
    given.given = true;
    bool& ok = given.ok;
    Orvane::SoundLibraryBase::ImportOption option;
    option.context = Space().GetContext();
    option.move_files = op.move;
    option.make_unique = op.makeUnique;
    Orvane::SoundLibraryBase::ImportResult& result = given.result;
    switch(op.kind)
    {
    case Kind::ImportFolder:
        option.path = Poco::Path(input.folders[op.folderIndex % input.folders.size()] + "/");
        ok = library.ImportFilesFromFolder(option, result);
        break;
    case Kind::ImportFile:
        if(input.sources.empty())
        {
            given.given = false;
            break;
        }
        option.path = Poco::Path(input.sources[op.sourceIndex % input.sources.size()].path);
        ok = library.ImportFile(option, result);
        break;
    case Kind::Buffer:
        ok = library.ImportFromBuffer(op.buffer, option, result);
        break;
    case Kind::Rename:
    case Kind::Metadata:
    {
        Orvane::SoundDatabase::Record example;
        std::set<int> columns;
        if(op.kind == Kind::Rename)
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_NAME);
            example.mutable_info()->set_name(op.text);
        }
        else if(op.column == 0)
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_AUTHOR);
            example.mutable_info()->set_author(op.text);
        }
        else if(op.column == 1)
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_RATING);
            example.mutable_info()->set_rating(static_cast<uint32_t>(op.text.size()));
        }
        else
        {
            columns.insert(VelkProtocolMessage::SoundDatabase::COLUMN_GENRE);
            example.mutable_info()->add_genre(op.text);
        }
        ok = library.UpdateMetadata(PickedRows(op, before), columns, example);
        break;
    }
    case Kind::Tag:
        ok = library.AddTag(PickedRows(op, before), op.tags);
        break;
    case Kind::Untag:
        ok = library.RemoveTag(PickedRows(op, before), op.tags);
        break;
    case Kind::Delete:
        ok = library.DeleteSounds(PickedRows(op, before));
        break;
    case Kind::Duplicate:
    {
        Orvane::SoundLibraryBase::DuplicateOption duplicate;
        duplicate.context = option.context;
        duplicate.should_rename = op.rename;
        given.copied = IdList(PickedRows(op, before), before, 8);
        ok = library.DuplicateSounds(given.copied, duplicate, given.copies, 1);
        break;
    }
    case Kind::Rebuild:
        ok = library.RebuildDatabase(option, result);
        break;
    case Kind::Buffers:
    {
        std::vector<std::string> buffers;
        for(const Source& source : op.bufferSources)
            buffers.push_back(source.bytes);
        ok = library.ImportFromBuffers(buffers, option, result, 1);
        break;
    }
    case Kind::ObjectInfo:
        if(op.single)
        {
            int64_t row = 0;
            ok = library.UpdateObjectInfo(op.infos.front().info, row);
            if(ok)
                given.updated.AddRange({row, row + 1});
        }
        else
        {
            std::vector<VelkProtocolMessage::ObjectInfo> infos;
            for(const InfoEdit& edit : op.infos)
                infos.push_back(edit.info);
            ok = library.UpdateObjectInfos(infos, given.updated, 1);
        }
        break;
    case Kind::DeleteType:
    {
        std::vector<Orvane::SoundLibraryBase::DataType> types;
        for(const int type : op.types)
            types.push_back(static_cast<Orvane::SoundLibraryBase::DataType>(type));
        ok = library.DeleteAllSoundsForType(types);
        break;
    }
    case Kind::Remap:
        // Its log says "ERROR: " also of each file it cannot read (a collection item's, which has none): the
        // answer is not checked.
        library.RemapAllMultiSampleReferences(op.remapSources, op.remapTargets, &given.log);
        ok = true;
        break;
    case Kind::Export:
        given.exportedRows = IdList(PickedRows(op, before), before, 8);
        if(!op.single)
            ok = library.ExportToBuffers(given.exportedRows, &given.exported, op.excludeRating, 1);
        else if(given.exportedRows.empty())
            given.given = false;
        else
        {
            given.exportedRows.resize(1);
            given.exported.resize(1);
            ok = library.ExportToBuffer(given.exportedRows.front(), &given.exported.front(), op.excludeRating);
        }
        break;
    default:
        given.given = false;
        break;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Checks

// Whether the library must answer the operation with success; nullopt where the promises leave it open.
std::optional<bool> ExpectedSuccess(const Operation& op, const Input& input, const std::vector<const Source*>& reached)
{
    switch(op.kind)
    {
    case Kind::Tag:
    case Kind::Untag:
        return !HoldsSeparator(op.tags); // a tag with ";" or NUL is refused, changing nothing
    case Kind::ImportFile:
    {
        // True when the file is handled: a sound (also when its record is refused), a bank's or collection's file,
        // an object information over a row; false for anything else and for a file no longer there.
        if(reached.empty())
            return false;
        const Source& source = *reached.front();
        if(source.kind == Source::Info)
            return !source.uuid.empty() && source.tagsPlain && !HoldsSeparator(source.tags) &&
                   input.model.rows.count(source.uuid) != 0 &&
                   input.model.rows.at(source.uuid).owner != Fuzz::ModelOwner::Collection;
        return source.kind != Source::Sound || !Unreadable(source);
    }
    case Kind::Buffer:
        return !Unreadable(op.bufferSource);
    case Kind::Buffers:
        return std::none_of(op.bufferSources.begin(), op.bufferSources.end(), Unreadable);
    case Kind::ObjectInfo:
    {
        bool complete = true;
        ObjectInfoOutcome(op, input.model, &complete);
        return complete;
    }
    case Kind::DeleteType:
    case Kind::ImportFolder:
    case Kind::Rename:
    case Kind::Metadata:
    case Kind::Delete:
    case Kind::Duplicate:
    case Kind::Rebuild:
        return true;
    default:
        return std::nullopt;
    }
}

// The rows' ids by UUID, and the UUIDs by row id.
std::map<int64_t, std::string> UuidsById(const Fuzz::LibrarySnapshot& snapshot)
{
    std::map<int64_t, std::string> uuids;
    for(const auto& [uuid, row] : snapshot.rows)
        uuids[row.rowId] = uuid;
    return uuids;
}

// What an import answered against what it did: every new row counted, no more than it read; the row ids of its
// records those of their rows; the sounds it took not listed as skipped; every record refused counted; nothing
// waiting.
void CheckImportAnswer(const Operation& op, const Input& input, const std::vector<const Source*>& reached,
                       const Fuzz::ModelOutcome& outcome, const Fuzz::LibrarySnapshot& before,
                       const Fuzz::LibrarySnapshot& after, const Orvane::SoundLibraryBase::ImportResult& result)
{
    size_t added = 0, readAgain = 0;
    for(const auto& [uuid, row] : after.rows)
    {
        if(before.rows.count(uuid) == 0)
            ++added;
        else if((row.row.owner == Fuzz::ModelOwner::Bank && outcome.banksMayChange.count(row.row.ownerNumber)) ||
                (row.row.owner == Fuzz::ModelOwner::Collection &&
                 outcome.collectionsMayChange.count(row.row.ownerNumber)))
            ++readAgain;
    }
    const size_t imported = static_cast<size_t>(std::max(0, result.num_records_imported));
    if(result.num_records_imported < 0 || imported < added || imported > added + readAgain)
        Fail("answer", std::to_string(result.num_records_imported) + " records imported for " + std::to_string(added) +
                           " new rows and " + std::to_string(readAgain) + " rows read again");
    std::set<std::string> listed;
    for(const Orvane::SoundLibraryBase::ImportedRecord& entry : result.imported_records)
    {
        const std::string uuid = UuidText(entry.uuid);
        listed.insert(uuid);
        const auto row = after.rows.find(uuid);
        if(row != after.rows.end() && row->second.row.owner == Fuzz::ModelOwner::User && entry.row_id != 0 &&
           entry.row_id != row->second.rowId)
            Fail("answer", "the imported record " + uuid + " answers row " + std::to_string(entry.row_id) +
                               ", its row is " + std::to_string(row->second.rowId));
    }
    for(const auto& [uuid, row] : after.rows)
        if(before.rows.count(uuid) == 0 && row.row.owner == Fuzz::ModelOwner::User && listed.count(uuid) == 0)
            Fail("answer", "the new sound " + uuid + " is not among the imported records");
    const std::set<std::string> skipped(result.skipped_files.begin(), result.skipped_files.end());
    const std::string folder = input.folders[op.folderIndex % input.folders.size()] + "/";
    int32_t refused = 0;
    for(const Source* source : reached)
    {
        if(source->kind != Source::Sound || Unreadable(*source))
            continue;
        if(RefusedTexts(*source))
            ++refused;
        if(op.kind == Kind::ImportFolder && source->path.compare(0, folder.size(), folder) == 0 &&
           skipped.count(source->path.substr(folder.size())) != 0)
            Fail("answer", "the stored sound " + source->path + " is listed as a skipped file");
    }
    if(result.num_records_skipped < refused)
        Fail("answer", std::to_string(result.num_records_skipped) + " records skipped, " + std::to_string(refused) +
                           " sounds with a refused tag read");
    if(!result.files_waiting.empty())
        Fail("answer", "files waiting with nothing in their way: " + result.files_waiting.front());
}

// What a duplicate answered: for each row asked, in order, a user's sound's copy (its new row's id and UUID), or
// for a bank's or collection's row, which has no file of its own, a failure.
void CheckDuplicateAnswer(const Answer& answer, const Fuzz::LibrarySnapshot& before, const Fuzz::LibrarySnapshot& after)
{
    const Orvane::SoundLibraryBase::DuplicateResult& copies = answer.copies;
    if(copies.result_id.size() != answer.copied.size() || copies.result_uuid.size() != answer.copied.size())
    {
        Fail("answer", std::to_string(copies.result_id.size()) + " copies answered for " +
                           std::to_string(answer.copied.size()) + " rows");
        return;
    }
    const std::map<int64_t, std::string> sources = UuidsById(before);
    std::vector<int64_t> failed;
    for(size_t k = 0; k < answer.copied.size(); ++k)
    {
        const std::string& source = sources.at(answer.copied[k]);
        if(before.rows.at(source).row.owner != Fuzz::ModelOwner::User)
        {
            failed.push_back(answer.copied[k]);
            if(copies.result_id[k] != 0 || !copies.result_uuid[k].isNull())
                Fail("answer", "a copy of row " + std::to_string(answer.copied[k]) + ", which has no file");
            continue;
        }
        const std::string uuid = UuidText(copies.result_uuid[k]);
        const auto copy = after.rows.find(uuid);
        if(copies.result_id[k] == 0 || before.rows.count(uuid) != 0 || copy == after.rows.end() ||
           copy->second.rowId != copies.result_id[k])
            Fail("answer", "the copy of row " + std::to_string(answer.copied[k]) + " answered as row " +
                               std::to_string(copies.result_id[k]) + " " + uuid + ", which is no new row of that id");
    }
    if(copies.failed_id != failed)
        Fail("answer", std::to_string(copies.failed_id.size()) + " copies failed, " + std::to_string(failed.size()) +
                           " rows without a file asked");
}

// The rows an edit or delete picks: those of its row set, of its data types, or of its informations' UUIDs.
Orvane::SparseSet<int64_t> PickedBy(const Operation& op, const Fuzz::LibrarySnapshot& before)
{
    if(op.kind != Kind::DeleteType && op.kind != Kind::ObjectInfo)
        return PickedRows(op, before);
    Orvane::SparseSet<int64_t> rows;
    for(const auto& [uuid, row] : before.rows)
        if((op.kind == Kind::DeleteType &&
            std::find(op.types.begin(), op.types.end(), row.row.type) != op.types.end()) ||
           (op.kind == Kind::ObjectInfo &&
            std::any_of(op.infos.begin(), op.infos.end(),
                        [&, &uuid = uuid](const InfoEdit& edit) { return edit.uuid == uuid; })))
            rows.AddRange({row.rowId, row.rowId + 1});
    return rows;
}

// What UpdateObjectInfo(s) answered: the row ids of the rows it updated.
void CheckObjectInfoAnswer(const Operation& op, const Answer& answer, const Fuzz::ModelOutcome& outcome,
                           const Fuzz::LibrarySnapshot& after)
{
    if(!answer.ok && op.single)
        return;
    Orvane::SparseSet<int64_t> expected;
    for(const auto& [uuid, options] : outcome.choices)
        if(after.rows.count(uuid) != 0)
            expected.AddRange({after.rows.at(uuid).rowId, after.rows.at(uuid).rowId + 1});
    if(answer.updated.Size() != expected.Size())
        Fail("answer", "the updated rows answered are " + std::to_string(answer.updated.Size()) + " rows, " +
                           std::to_string(expected.Size()) + " were updated");
    for(int k = 0; k < expected.GetNumRanges(); ++k)
        for(int64_t id = expected.GetRange(k).start; id < expected.GetRange(k).end; ++id)
            if(!answer.updated.Contains(id))
                Fail("answer", "row " + std::to_string(id) + " was updated but not answered");
}

// What an export answered: each row's stored file as it lies in the library (with its rating read as 0 when asked),
// up to the first row without a file of its own, where it answers failure.
void CheckExportAnswer(const Operation& op, const Answer& answer, const Fuzz::LibrarySnapshot& after)
{
    const std::map<int64_t, std::string> uuids = UuidsById(after);
    size_t exportable = 0;
    while(exportable < answer.exportedRows.size() &&
          after.rows.at(uuids.at(answer.exportedRows[exportable])).hasOwnFile)
        ++exportable;
    const bool all = exportable == answer.exportedRows.size();
    if(answer.ok != all)
        Fail("answer",
             std::string("the export answered ") + (answer.ok ? "success" : "failure") + " where row " +
                 std::to_string(exportable < answer.exportedRows.size() ? answer.exportedRows[exportable] : 0) +
                 (all ? " and every other has a file" : " has no file of its own"));
    if(!op.single && answer.exported.size() != answer.exportedRows.size())
        Fail("answer", std::to_string(answer.exported.size()) + " buffers exported for " +
                           std::to_string(answer.exportedRows.size()) + " rows");
    for(size_t k = 0; k < std::min(exportable, answer.exported.size()); ++k)
    {
        const Fuzz::LibraryRow& row = after.rows.at(uuids.at(answer.exportedRows[k]));
        const std::string& buffer = answer.exported[k];
        bool same = buffer == row.fileBytes;
        if(!same && op.excludeRating && row.row.rating != 0)
        {
            // The stored messages as they are, the object information with its rating 0.
            VelkProtocolMessage::ObjectInfo stored, exported;
            same = Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(row.fileBytes, &stored) &&
                   Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(buffer, &exported) &&
                   PartsOf(buffer).body == row.fileBody && exported.rating() == 0 &&
                   (stored.set_rating(0), stored.SerializeAsString() == exported.SerializeAsString());
        }
        if(!same)
            Fail("answer", "the export of row " + std::to_string(answer.exportedRows[k]) + " (" +
                               std::to_string(buffer.size()) + " bytes) is not its stored file (" +
                               std::to_string(row.fileBytes.size()) + " bytes)" +
                               (op.excludeRating ? " with its rating read as 0" : ""));
    }
}

/** What the library tells its listeners during one operation, in order, with what a listener reads of those rows
    when it is told (their data type and information by row id). */
class Announcements : public Orvane::SoundLibraryBase::Listener
{
public:
    struct Told
    {
        char kind; // 'a'dded, 'c'hanged, 'r'emoved
        Orvane::SparseSet<int64_t> rows;
        std::map<int64_t, std::string> read;
    };
    std::vector<Told> told;

    explicit Announcements(Orvane::SoundLibrary& library) : library(library) { library.listeners.Add(this); }
    ~Announcements() override { library.listeners.Remove(this); }

    void SoundLibrarySoundAdded(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        told.push_back({'a', rows, Read(rows)});
    }
    void SoundLibrarySoundChanged(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        told.push_back({'c', rows, Read(rows)});
    }
    void SoundLibrarySoundRemoved(Orvane::SoundLibraryBase*, const Orvane::SparseSet<int64_t>& rows) override
    {
        told.push_back({'r', rows, Read(rows)});
    }

    // The rows of the set as a listener reads them.
    std::map<int64_t, std::string> Read(const Orvane::SparseSet<int64_t>& rows) const
    {
        google::protobuf::RepeatedPtrField<Orvane::SoundDatabase::Record> records;
        library.ReadRecords(rows, records);
        std::map<int64_t, std::string> read;
        for(const Orvane::SoundDatabase::Record& record : records)
            read[record.id()] = std::to_string(record.data_type()) + " " + record.info().SerializeAsString();
        return read;
    }

    // How many times the row was told of as the kind.
    int Count(char kind, int64_t id) const
    {
        return static_cast<int>(std::count_if(told.begin(), told.end(),
                                              [&](const Told& entry)
                                              { return entry.kind == kind && entry.rows.Contains(id); }));
    }
    // Whether the row was last told added or removed; nullopt when never. (An import tells the rows it changed at its
    // end, as specified, also one that a bank or collection read later in its walk took away and told removed.)
    std::optional<bool> LastTold(int64_t id) const
    {
        std::optional<bool> there;
        for(const Told& entry : told)
            if(entry.kind != 'c' && entry.rows.Contains(id))
                there = entry.kind == 'a';
        return there;
    }

private:
    Orvane::SoundLibrary& library;
};

// What the listeners were told against what the operation did: nothing after a refusal; every row added, removed
// or changed told so, each once (added rows may be told again by an import that reads banks: each bank's import
// tells the run's added rows so far); the last word on a row is whether it is there; edits and deletes tell only of
// their rows, imports remove only rows of banks and collections.
void CheckAnnouncements(const Operation& op, const Answer& answer, const Announcements& announcements,
                        const Fuzz::LibrarySnapshot& before, const Fuzz::LibrarySnapshot& after)
{
    // Told once committed: an added row reads when told, and every row told added or changed reads as it is now;
    // a row told removed does not read, unless the operation added it anew under the same id and says so.
    for(size_t k = 0; k < announcements.told.size(); ++k)
    {
        const Announcements::Told& entry = announcements.told[k];
        if(entry.kind == 'a' && static_cast<int64_t>(entry.read.size()) != entry.rows.Size())
            Fail("notifications", "told added " + std::to_string(entry.rows.Size()) + " rows of which " +
                                      std::to_string(entry.read.size()) + " read when told");
        if(entry.kind == 'r')
        {
            for(const auto& [id, row] : entry.read)
                if(std::none_of(announcements.told.begin() + static_cast<std::ptrdiff_t>(k) + 1,
                                announcements.told.end(),
                                [&, id = id](const Announcements::Told& later)
                                { return later.kind == 'a' && later.rows.Contains(id); }))
                    Fail("notifications", "row " + std::to_string(id) + " told removed still read when told");
            continue;
        }
        Orvane::SparseSet<int64_t> rows;
        for(const auto& [id, row] : entry.read)
            rows.AddRange({id, id + 1});
        const std::map<int64_t, std::string> now = announcements.Read(rows);
        for(const auto& [id, row] : entry.read)
            if(now.count(id) == 0 || now.at(id) != row)
                Fail("notifications", "row " + std::to_string(id) + " told " +
                                          (entry.kind == 'a' ? "added" : "changed") +
                                          " read otherwise when told than after the operation");
    }
    // ImportFromBuffers tells of the buffers imported before the one that failed.
    if(!answer.ok && op.kind != Kind::Buffers)
    {
        if(!announcements.told.empty())
            Fail("notifications", std::string("the listeners were told of changes after a failure: first ") +
                                      (announcements.told.front().kind == 'a'   ? "added"
                                       : announcements.told.front().kind == 'c' ? "changed"
                                                                                : "removed") +
                                      ", " + std::to_string(announcements.told.front().rows.Size()) + " rows");
        return;
    }
    const bool rebuild = op.kind == Kind::Rebuild;
    const bool readsBanks = op.kind == Kind::ImportFolder || op.kind == Kind::ImportFile || rebuild;
    const bool picks = op.kind == Kind::Rename || op.kind == Kind::Tag || op.kind == Kind::Untag ||
                       op.kind == Kind::Metadata || op.kind == Kind::Delete || op.kind == Kind::DeleteType ||
                       op.kind == Kind::ObjectInfo;
    const Orvane::SparseSet<int64_t> picked = picks ? PickedBy(op, before) : Orvane::SparseSet<int64_t>();
    // A remap rewrites references inside stored messages: a refresh of pooled objects, not a change of a row.
    const bool fileChangesTold = op.kind != Kind::Remap;
    const std::map<int64_t, std::string> was = UuidsById(before), is = UuidsById(after);
    std::set<int64_t> ids;
    for(const auto& [id, uuid] : was)
        ids.insert(id);
    for(const auto& [id, uuid] : is)
        ids.insert(id);
    for(const int64_t id : ids)
    {
        const auto then = was.find(id), now = is.find(id);
        const std::string row = "row " + std::to_string(id);
        const bool same = then != was.end() && now != is.end() && then->second == now->second;
        const int added = announcements.Count('a', id), changed = announcements.Count('c', id),
                  removed = announcements.Count('r', id);
        if((!readsBanks && added > 1) || changed > 1 || removed > 1)
            Fail("notifications", row + " told added " + std::to_string(added) + ", changed " +
                                      std::to_string(changed) + " and removed " + std::to_string(removed) + " times");
        if(const std::optional<bool> last = announcements.LastTold(id); last && *last != (now != is.end()))
            Fail("notifications", row + " last told " + (*last ? "added" : "removed") + ", but it is " +
                                      (now != is.end() ? "there" : "gone"));
        if(now != is.end() && (rebuild || !same) && added == 0)
            Fail("notifications", row + " (" + now->second + ") is new and was not told added");
        // The rows of a collection's earlier version go untold when it is imported anew, as its import is specified.
        const bool collectionItem =
            then != was.end() && before.rows.at(then->second).row.owner == Fuzz::ModelOwner::Collection;
        if(now == is.end() && !rebuild && !(readsBanks && collectionItem) && removed == 0)
            Fail("notifications", row + " (" + then->second + ") is gone and was not told removed");
        if(same && added + changed == 0 &&
           (!Fuzz::DifferenceOf(before.rows.at(then->second).row, after.rows.at(now->second).row).empty() ||
            (fileChangesTold && before.rows.at(then->second).fileBytes != after.rows.at(now->second).fileBytes)))
            Fail("notifications", row + " (" + now->second + ") changed and was not told so");
        if(picks && (changed + removed) != 0 && !picked.Contains(id))
            Fail("notifications", row + " was told changed or removed, but the operation did not pick it");
        if(readsBanks && removed != 0 && then != was.end() &&
           before.rows.at(then->second).row.owner == Fuzz::ModelOwner::User)
            Fail("notifications", row + ", a user's sound, was told removed by an import");
    }
}

// Every bank multisample whose bank is loaded resolves to itself.
void CheckResolution(const Fuzz::LibrarySnapshot& snapshot)
{
    Orvane::SampleBankManager& registry = Space().GetContext()->GetSampleBankManager();
    for(const auto& [uuid, row] : snapshot.rows)
    {
        if(row.row.owner != Fuzz::ModelOwner::Bank)
            continue;
        const Orvane::MultiSampleBase* multiSample = registry.GetMultiSample(UuidOf(uuid));
        if(multiSample != nullptr && UuidText(multiSample->GetUuid()) != uuid)
            Fail("resolution", "the multisample " + uuid + " of bank " + std::to_string(row.row.ownerNumber) +
                                   " resolves to another one, " + UuidText(multiSample->GetUuid()) + " named '" +
                                   multiSample->GetMultiSampleName() + "'");
    }
}

// No symbolic link in the library's folders.
void CheckNoLinks()
{
    std::error_code error;
    for(fs::recursive_directory_iterator it(Space().LibraryRoot(), error), end; !error && it != end;
        it.increment(error))
        if(it->is_symlink(error))
            Fail("links", "a symbolic link in the library: " + it->path().string() + " -> " +
                              fs::read_symlink(it->path(), error).string());
}

// The user's files: unchanged, except a regular source that a move imported and that is now in the library.
void CheckOutside(const std::map<std::string, std::string>& before, const std::map<std::string, std::string>& after,
                  const Input& input, const std::set<std::string>& movable, const Fuzz::LibrarySnapshot& snapshot,
                  bool addedRowsMayGo)
{
    bool newRows = false; // rows of new UUIDs: a sound moved in under a UUID of its own
    for(const auto& [uuid, row] : snapshot.rows)
        newRows = newRows || (input.model.rows.count(uuid) == 0 && row.hasOwnFile);
    for(const auto& [path, entry] : before)
    {
        const auto found = after.find(path);
        if(found != after.end() && found->second == entry)
            continue;
        if(found == after.end() && movable.count(path) != 0)
        {
            // Moved: its bytes must be in the library now.
            const std::string bytes = entry.substr(5);
            bool inLibrary = false;
            for(const Source& source : input.sources)
                if(source.path == path)
                {
                    if(source.kind == Source::Bank)
                        inLibrary = snapshot.bankFiles.count(source.number) != 0 &&
                                    snapshot.bankFiles.at(source.number) == bytes;
                    else if(source.kind == Source::Collection)
                        inLibrary = snapshot.collectionFiles.count(source.number) != 0 &&
                                    snapshot.collectionFiles.at(source.number) == bytes;
                    else if(source.kind == Source::Sound)
                        inLibrary =
                            (snapshot.rows.count(source.uuid) != 0 && snapshot.rows.at(source.uuid).hasOwnFile) ||
                            newRows;
                }
            if(inLibrary || addedRowsMayGo) // a delete beside the move may have taken what it moved in
                continue;
            Fail("outside", "the moved file " + path + " is gone and not in the library");
            continue;
        }
        Fail("outside", "the user's " + path + (found == after.end() ? " is gone" : " changed") + " (was " +
                            entry.substr(0, 60) + ")");
    }
    for(const auto& [path, entry] : after)
        if(before.count(path) == 0)
            Fail("outside", "a new entry among the user's files: " + path);
}

// The heap an operation takes at most, where the sanitizer allocator tells (the fuzz build); nothing elsewhere.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*)) __attribute__((weak));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void*) __attribute__((weak));

std::atomic<long long> liveBytes{0};
std::atomic<long long> peakBytes{0};

void CountAllocation(const volatile void*, size_t size)
{
    const long long live = liveBytes += static_cast<long long>(size);
    long long peak = peakBytes.load(std::memory_order_relaxed);
    while(live > peak && !peakBytes.compare_exchange_weak(peak, live, std::memory_order_relaxed))
    {
    }
}

void CountRelease(const volatile void* pointer)
{
    if(pointer != nullptr)
        liveBytes -= static_cast<long long>(__sanitizer_get_allocated_size(pointer));
}

bool HeapCounted()
{
    static const bool installed = __sanitizer_install_malloc_and_free_hooks != nullptr &&
                                  __sanitizer_get_allocated_size != nullptr &&
                                  __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountRelease) != 0;
    return installed;
}

// The processor time the calling thread spent in its own code: the operation's work, not that of the sanitizers'
// threads, nor the kernel's time for page faults and reclaim that a busy machine and a large heap make long.
double ProcessorSeconds()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

// The checks after an operation that ran in this process or whose run ended before set-up here: the library is one
// of the outcomes. What it holds now, which the model takes.
Fuzz::LibrarySnapshot CheckAfter(const std::vector<Fuzz::ModelOutcome>& outcomes, Input& input,
                                 const std::map<std::string, std::string>& userBefore,
                                 const std::set<std::string>& movable)
{
    Orvane::SoundLibrary& library = *Space().library;
    const std::vector<std::string> problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(library);
    if(!problems.empty())
        Fail("consistency", Orvane::DatabaseTest::ProblemsText(problems));
    CheckNoLinks();
    const Fuzz::LibrarySnapshot after = Snapshot(library);
    const bool addedRowsMayGo = std::any_of(outcomes.begin(), outcomes.end(),
                                            [](const Fuzz::ModelOutcome& outcome) { return outcome.addedRowsMayGo; });
    std::map<std::string, std::string> userAfter = UserEntries();
    CheckOutside(userBefore, userAfter, input, movable, after, addedRowsMayGo);
    if(const std::string difference = input.model.CompareAny(outcomes, after); !difference.empty())
        Fail("model", difference);
    CheckResolution(after);
    input.model.Adopt(after);
    input.units = std::max(input.units, after.rows.size());
    input.checkedLibrary = after;
    input.checkedUserEntries = std::move(userAfter);
    return after;
}

// The sources a move may take away: the regular files among those the import reaches.
std::set<std::string> Movable(const Operation& op, const Input& input)
{
    std::set<std::string> movable;
    if(!op.move || (op.kind != Kind::ImportFolder && op.kind != Kind::ImportFile))
        return movable;
    for(const Source* source : ReachedSources(op, input))
        if(!source->viaLink)
            movable.insert(source->path);
    return movable;
}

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

bool RunHere(const Operation& op, Input& input)
{
    RefreshLinksIntoTheLibrary(input);
    if(!TakeFromBudget(input, CostOf(op, input)))
        return false;
    const Fuzz::LibrarySnapshot before = LibraryNow(input);
    const Fuzz::ModelOutcome outcome = Expect(op, input, before);
    std::vector<const Source*> reached;
    if(op.kind == Kind::ImportFolder || op.kind == Kind::ImportFile)
        reached = ReachedSources(op, input);
    else if(op.kind == Kind::Buffer)
        reached.push_back(&op.bufferSource);
    else if(op.kind == Kind::Buffers)
        for(const Source& source : op.bufferSources)
            reached.push_back(&source);
    const std::optional<bool> success = ExpectedSuccess(op, input, reached);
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
        CheckExportAnswer(op, answer, after);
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

    int go[2], done[2];
    if(::pipe(go) != 0 || ::pipe(done) != 0)
        return true;
    Space().Stop();
    const bool throughLink = ThroughLink(pauseAt);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if(child == 0)
    {
        ::close(go[1]);
        ::close(done[0]);
        steps = StepState();
        if(openedBefore)
        {
            Space().Start(false, throughLink);
            (void) !::write(done[1], "r", 1);
        }
        char byte = 0;
        if(::read(go[0], &byte, 1) != 1)
            ::_exit(0);
        if(!openedBefore)
            Space().Start(false, throughLink);
        if(second.kind != Kind::SetUp)
            Execute(second, input, *Space().library, before);
        (void) !::write(done[1], "d", 1);
        ::_exit(0);
    }
    ::close(go[0]);
    ::close(done[1]);
    Space().children.push_back(child);
    if(openedBefore)
    {
        // Its library set up before this one's.
        char byte = 0;
        if(!ReadyWithin(done[0], childMilliseconds) || ::read(done[0], &byte, 1) != 1)
            Fail("time", "the second process did not set up within 20 s");
    }
    size_t stage = 0; // 1 from the commit, 2 once the placements are synced
    const auto letSecondRun = [&]
    {
        if(beforeSecondTurn)
            beforeSecondTurn();
        (void) !::write(go[1], "g", 1);
        const bool ended = ReadyWithin(done[0], 1000); // it may wait for this run's lock: then this run goes on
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
    ::close(go[1]);
    ::close(done[0]);
    if(!ended)
        Fail("time", "the second process did not end within 20 s of this one's run");
    CheckChildStatus(status, "second process");
    Space().Stop();
    Space().ClearRegistry();
    Space().Start();
    CheckAfter(outcomes, input, userBefore, movable);
    return true;
}

#include "SoundLibraryModelStates.h"

#include "SoundLibraryModelCalls.h"
} // namespace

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
    for(int count = 0; count < 24 && !in.Empty() && input.cost < inputCostLimit; ++count)
    {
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
