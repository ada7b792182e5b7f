#pragma once
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include <Poco/Path.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>

namespace Orvane::DatabaseTest
{
using ImportStep = SoundLibrary::ImportStep;

// The name in a stored file's object information; "(unreadable)" when it has none.
inline std::string NameInBytes(const std::string& bytes)
{
    VelkProtocolMessage::ObjectInfo info;
    return StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info) ? info.name() : std::string("(unreadable)");
}

// Reads rows 1 to rows with their files: each row has the name, and each file read holds it (an older file does
// not). Counts the rows read with a file and without one.
inline void ReadRowsNamed(SoundLibrary& library, int64_t rows, const std::string& name, int& answered, int& refused)
{
    answered = refused = 0;
    for(int64_t row = 1; row <= rows; ++row)
    {
        SoundLibraryBase::Record record;
        std::string bytes;
        bool found = false;
        ASSERT_TRUE(library.ReadRecordWithFile(row, record, bytes, found));
        EXPECT_EQ(record.info().name(), name);
        if(found)
        {
            ++answered;
            EXPECT_EQ(NameInBytes(bytes), name) << "row " << row << " read with an older file";
        }
        else
            ++refused;
    }
}

// A test of libraries under roots of its own: no library or file system is left from another test, and the library
// a test opens goes with it.
class SoundLibraryRootTest : public ::testing::Test
{
protected:
    void SetUp() override { ResetSingletons(); }
    void TearDown() override { ResetSingletons(); }

    static void ResetSingletons()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete FileSystem::GetInstance();
    }

    // A new library under root holding the files of folder, imported; closed again.
    static void ImportIntoNewLibrary(const std::filesystem::path& root, const std::filesystem::path& folder)
    {
        SoundLibrary* library = OpenLibrary(root);
        ASSERT_NE(library, nullptr);
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(folder.string());
        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFilesFromFolder(option, result));
        ResetSingletons();
    }

    // A new library set up under the root; null when set-up fails.
    static SoundLibrary* OpenLibrary(const std::filesystem::path& root)
    {
        ResetSingletons();
        FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
        SoundLibrary* library = SoundLibrary::GetInstance();
        return library->SetUp() ? library : nullptr;
    }
};

// A child process runs a write of the library (an import by default) and stops at a chosen step of its run,
// reporting on a pipe the step it reached and whether its commit was behind it; the test then sets the library up
// in this process while the child's run is alive, and either lets the child go on or kills it. With stepsOfSetUp
// the child watches its set-up's steps too (a rebuild at set-up).
class PausedImport
{
public:
    using Operation = std::function<bool(SoundLibrary&)>;

    PausedImport(const std::filesystem::path& root, const SoundLibraryBase::ImportOption& option, size_t batchFiles,
                 ImportStep step, int occurrence)
        : PausedImport(
              root,
              [option](SoundLibrary& library)
              {
                  SoundLibraryBase::ImportResult result;
                  return library.ImportFilesFromFolder(option, result);
              },
              batchFiles, step, occurrence)
    {
    }

    // With then, the child stops once more at the first such step after its first stop (GoOnToStep).
    PausedImport(const std::filesystem::path& root, const Operation& operation, size_t batchFiles, ImportStep step,
                 int occurrence, bool stepsOfSetUp = false, std::optional<ImportStep> then = std::nullopt)
    {
        int report[2], resume[2];
        if(::pipe(report) != 0 || ::pipe(resume) != 0)
            return;
        std::cout.flush();
        std::cerr.flush();
        child = ::fork();
        if(child == 0)
        {
            ::close(report[0]);
            ::close(resume[1]);
            FileSystem::GetInstance()->SetRootPath(Poco::Path(root.string() + "/"));
            SoundLibrary* library = SoundLibrary::GetInstance();
            if(!stepsOfSetUp && !library->SetUp())
                ::_exit(2);
            library->SetImportBatchLimits(batchFiles, 1ull << 40);
            int seen = 0, stops = 0;
            bool committed = false;
            library->SetImportStepHook(
                [&](ImportStep reached)
                {
                    committed = committed || reached == ImportStep::Committed;
                    const bool first = reached == step && ++seen == occurrence;
                    if(!first && !(stops == 1 && then && reached == *then))
                        return;
                    ++stops;
                    const char bytes[2] = {(char) reached, (char) committed};
                    (void) !::write(report[1], bytes, 2);
                    char go = 0;
                    (void) !::read(resume[0], &go, 1); // until the test lets the run go on, or kills it
                });
            if(stepsOfSetUp && !library->SetUp())
                ::_exit(2);
            ::_exit(operation(*library) ? 0 : 1);
        }
        ::close(report[1]);
        ::close(resume[0]);
        reportPipe = report[0];
        resumePipe = resume[1];
    }

    ~PausedImport()
    {
        if(child > 0 && !ended)
        {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if(reportPipe >= 0)
            ::close(reportPipe);
        if(resumePipe >= 0)
            ::close(resumePipe);
    }

    // Whether the child reached its step within the time given; what it reported is in reached and committed.
    bool WaitForStep(int milliseconds = 30000)
    {
        pollfd poll{reportPipe, POLLIN, 0};
        char bytes[2] = {};
        if(::poll(&poll, 1, milliseconds) != 1 || ::read(reportPipe, bytes, 2) != 2)
            return false;
        reached = (ImportStep) bytes[0];
        committed = bytes[1] != 0;
        return true;
    }

    // Lets the child go on to the step given as then; whether it reached it within the time given.
    bool GoOnToStep(int milliseconds = 30000)
    {
        const char go = 1;
        return ::write(resumePipe, &go, 1) == 1 && WaitForStep(milliseconds);
    }

    // The child's exit status after letting it go on.
    int Resume()
    {
        const char go = 1;
        (void) !::write(resumePipe, &go, 1);
        int status = 0;
        ::waitpid(child, &status, 0);
        ended = true;
        return status;
    }

    // Whether the child was killed by the signal, and not ended by itself before.
    bool Kill()
    {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ended = true;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    pid_t child = -1;
    ImportStep reached = ImportStep::Staged; // as the child reported it
    bool committed = false;                  // the child's commit was behind it when it stopped

private:
    int reportPipe = -1;
    int resumePipe = -1;
    bool ended = false;
};
} // namespace Orvane::DatabaseTest
