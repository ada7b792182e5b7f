#pragma once
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Object/Context.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/UUIDGenerator.h>

#include "core/Database/DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/capability.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Orvane::DatabaseTest
{
/** The outcome of a library's set-up: whether it was set up, and what it said. */
struct SetUpOutcome
{
    bool setUp = false;
    std::string messages; // what set-up wrote on standard error
};

/** Sets the library up under root in this process; what set-up said goes to messages when given. */
inline bool SetUpLibraryAt(const std::filesystem::path& root, std::string* messages = nullptr)
{
    FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
    testing::internal::CaptureStderr();
    const bool setUp = SoundLibrary::GetInstance()->SetUp();
    const std::string said = testing::internal::GetCapturedStderr();
    if(messages != nullptr)
        *messages = said;
    return setUp;
}

/** Runs body on a library set up under root in a child process, killed (_exit 0) at the occurrence of step; true
    when the kill came there. The caller has no library open. */
inline bool KilledAtStep(const std::filesystem::path& root, SoundLibrary::ImportStep step, int occurrence,
                         const std::function<void(SoundLibrary&)>& body)
{
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        SoundLibrary& own = *SoundLibrary::GetInstance();
        if(!own.SetUp())
            ::_exit(2);
        int seen = 0;
        own.SetImportStepHook(
            [&](SoundLibrary::ImportStep reached)
            {
                if(reached == step && ++seen == occurrence)
                    ::_exit(0);
            });
        body(own);
        ::_exit(3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/** Sets a new library up as a user who may not write (or read) files he does not own: in a child process that
    drops root's rights when this runs as root, else here. */
inline SetUpOutcome SetUpWithoutRootRights(const std::filesystem::path& root)
{
    if(::geteuid() != 0)
    {
        testing::internal::CaptureStderr();
        SetUpOutcome outcome;
        outcome.setUp = SoundLibrary::GetInstance()->SetUp();
        outcome.messages = testing::internal::GetCapturedStderr();
        delete SoundLibrary::GetInstanceWithoutCreating();
        return outcome;
    }
    std::filesystem::permissions(root, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                           std::filesystem::perms::others_exec);
    int messages[2];
    if(::pipe(messages) != 0)
        return {};
    const pid_t child = ::fork();
    if(child == 0)
    {
        ::close(messages[0]);
        ::dup2(messages[1], STDERR_FILENO);
        if(::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        ::_exit(SoundLibrary::GetInstance()->SetUp() ? 0 : 1);
    }
    ::close(messages[1]);
    SetUpOutcome outcome;
    char bytes[512];
    for(ssize_t got; (got = ::read(messages[0], bytes, sizeof(bytes))) > 0;)
        outcome.messages.append(bytes, (size_t) got);
    ::close(messages[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "rights not dropped";
    outcome.setUp = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return outcome;
}

/** The rows of a set, each after a space, in order. */
inline std::string RowsText(const SparseSet<int64_t>& rows)
{
    std::string text;
    for(int k = 0; k < rows.GetNumRanges(); ++k)
        for(int64_t row = rows.GetRange(k).start; row < rows.GetRange(k).end; ++row)
            text += " " + std::to_string(row);
    return text;
}

/** A file's bytes; empty when it cannot be read. */
inline std::string FileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/** Writes a stored program named name, with a random UUID of its own and body as its category, to path (its folders
    made); its bytes. */
inline std::string WriteProgramFile(const std::filesystem::path& path, const std::string& name,
                                    const std::string& body = "body")
{
    std::filesystem::create_directories(path.parent_path());
    VelkProtocolMessage::ObjectInfo info;
    std::string uuid(16, '\0');
    Poco::UUIDGenerator::defaultGenerator().createRandom().copyTo(uuid.data());
    info.set_uuid(uuid);
    info.set_name(name);
    VelkProtocolMessage::SoundDatabase::Instrument payload;
    payload.set_main_category(body);
    EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path.string(), payload, "Program", 0, &info, true)) << path;
    return FileBytes(path.string());
}

/** Records the library's added, changed and refresh notifications as text. */
class LibraryEventRecorder : public SoundLibraryBase::Listener
{
public:
    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        events.push_back("added" + RowsText(rows));
    }
    void SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>& rows) override
    {
        events.push_back("changed" + RowsText(rows));
    }
    void SoundLibraryRefreshObjectInPool(SoundLibraryBase*, int64_t row) override
    {
        events.push_back("refresh " + std::to_string(row));
    }
    std::vector<std::string> events;
};

/** A fresh library singleton set up under a temporary root of the FileSystem singleton; both singletons are
    deleted again at the end of the test. */
class SoundLibraryFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete FileSystem::GetInstance();
        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.path.string() + "/"));
        library = SoundLibrary::GetInstance();
        ASSERT_TRUE(library->SetUp());
        database = library->GetDatabase();
    }

    void TearDown() override
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete FileSystem::GetInstance();
    }

    // Writes a new row and returns its id.
    int64_t AddRecord(const SoundDatabase::Record& record)
    {
        database->WriteRecord(record);
        return database->GetLastRowId();
    }

    static std::string BytesOf(const Poco::UUID& uuid)
    {
        std::string bytes(16, '\0');
        uuid.copyTo(bytes.data());
        return bytes;
    }

    TemporaryFolder root;
    SoundLibrary* library = nullptr;
    SoundDatabase* database = nullptr;
};
/** The library fixture with a context of its own for imports, and helpers to import a file and read a row. */
class ImportingSoundLibraryFixture : public SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        context.SetDynamicHeapSize(1 << 20, 1 << 19);
    }

    SoundLibraryBase::ImportOption Option(const std::string& path)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path);
        option.context = &context;
        return option;
    }

    bool ImportFile(const std::string& path, SoundLibraryBase::ImportResult& result)
    {
        return library->ImportFile(Option(path), result);
    }

    // The row of the UUID; a record with id 0 when there is none.
    SoundDatabase::Record RowOf(const Poco::UUID& uuid)
    {
        SoundDatabase::Record record;
        library->ReadRecord(uuid, record);
        return record;
    }

    Context context;
};

/** The library fixture with an event recorder attached to the library for the whole test. */
class RecordedSoundLibraryFixture : public SoundLibraryFixture
{
protected:
    void SetUp() override
    {
        SoundLibraryFixture::SetUp();
        library->listeners.Add(&listener);
    }
    void TearDown() override
    {
        library->listeners.Remove(&listener);
        SoundLibraryFixture::TearDown();
    }

    LibraryEventRecorder listener;
};
// Root's override of file permissions, taken from the calling thread (capabilities are per thread) until the end
// of the scope, so that a folder of mode 000 is unreadable to the test as to any user.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        if(::syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {saved[0], saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        changed = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if(changed)
            ::syscall(SYS_capset, &header, saved);
    }
    WithoutPermissionOverride(const WithoutPermissionOverride&) = delete;
    WithoutPermissionOverride& operator=(const WithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool changed = false;
};

/** Runs the tests of this executable that filter names in a process of its own, with the variables added to this
    process's environment (less a sharded run's, which would filter the child out) and its standard output written
    to output; the child's pid, or -1 when it cannot be started. */
inline pid_t SpawnTestChild(const std::string& filter, std::vector<std::string> variables, const std::string& output)
{
    std::vector<char*> environment;
    for(char** variable = environ; *variable != nullptr; ++variable)
        if(std::string(*variable).rfind("GTEST_SHARD_INDEX=", 0) != 0 &&
           std::string(*variable).rfind("GTEST_TOTAL_SHARDS=", 0) != 0)
            environment.push_back(*variable);
    for(std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filterArgument = "--gtest_filter=" + filter;
    char* arguments[] = {program.data(), filterArgument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = -1;
    const bool spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, arguments, environment.data()) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return spawned ? child : -1;
}

/** The text that put(message, text) makes the message exactly bytes long with (a length prefix may grow with the
    text). */
template <typename Message, typename Put>
std::string TextFillingMessageTo(const Message& message, Put put, size_t bytes)
{
    std::string text;
    for(int attempt = 0; attempt < 4; ++attempt)
    {
        Message filled = message;
        put(filled, text);
        const size_t size = filled.ByteSizeLong();
        if(size == bytes)
            return text;
        text.resize(text.size() + bytes - size, 'x'); // exact but for a length prefix that changes size
    }
    ADD_FAILURE() << "no text fills the message to " << bytes << " bytes";
    return text;
}
} // namespace Orvane::DatabaseTest
