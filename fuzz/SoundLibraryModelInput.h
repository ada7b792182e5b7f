// The input of SoundLibraryModelFuzzer.cpp: the settings from the environment, the check that fails, the reader
// of the input bytes, the ids and texts it chooses, and the folders of one input with the library in them.
#pragma once

#include "SoundLibraryModelSteps.h"

#include <sys/wait.h>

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

// Checks of rules the library does not keep yet: printed, and aborting only when QUARVEL_MODEL_ENFORCE names them.
const std::set<std::string> pendingChecks = {};

void Fail(const char* check, const std::string& what)
{
    if(beforeFailing != nullptr)
        beforeFailing();
    static const std::set<std::string> ignored = NamesFromEnvironment("QUARVEL_MODEL_IGNORE");
    static const std::set<std::string> enforced = NamesFromEnvironment("QUARVEL_MODEL_ENFORCE");
    const bool pending = pendingChecks.count(check) != 0 && enforced.count(check) == 0;
    std::fprintf(stderr, "[%s] after %s: %s%s\n", check, currentOperation.c_str(), what.c_str(),
                 pending ? " (a pending check: QUARVEL_MODEL_ENFORCE makes it abort)" : "");
    if(ignored.count(check) == 0 && !pending)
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
        Orvane::LibraryRebuild::SetRowIdMarkReserve(Orvane::LibraryRebuild::RowIdMarkReserve);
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
        // A library opened under another path: the folder is moved there first (the link to the root then leads
        // nowhere, so it is not taken).
        std::string root = throughLink ? LinkedRoot() : LibraryRoot();
        if(!movedRoot.empty())
        {
            if(::rename(LibraryRoot().c_str(), movedRoot.c_str()) != 0)
                FailSetUp("the library cannot be moved to " + movedRoot + ": " + std::strerror(errno));
            root = movedRoot;
        }
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(root + "/"));
        library = Orvane::SoundLibrary::GetInstance();
        library->SetImportStepHook(
            [](Orvane::SoundLibrary::ImportStep step)
            {
                // Told once done: a kill at this very step falls after it.
                using Told = Orvane::SoundLibrary::ImportStep;
                // The inner steps of a move are not counted, so that the kept inputs' kill points stay where they are.
                if(step == Told::MoveNamed || step == Told::MovesJournaled || step == Told::SourceRenamed ||
                   step == Told::SourceRenamedUnchecked || step == Told::SourceSetAside)
                {
                    if(steps.onMoveStep)
                        steps.onMoveStep(step);
                    return;
                }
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
        if(!library->SetUp(checkWholeDatabase) && !setUpMayFail)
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
    // When not empty, Start moves the library's folder to this path and opens it there.
    std::string movedRoot;
    // When true, Start does not stop on a set-up that answers failure (a folder of the library refused).
    bool setUpMayFail = false;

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
} // namespace
