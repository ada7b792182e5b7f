// The library reaches every file beneath its root relative to a folder it opened without following links: run under
// a preloaded guard that records each file call made by path beneath the root (SQLite's own opens of the database
// and its companions aside, which the library's opening check stands for), a set-up, imports, reads, exports,
// edits, duplicates, deletes, the preferences and a second set-up make none.
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Object/Context.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::DatabaseTest::FileBytes;
namespace guardFs = std::filesystem;

// The library's steps, in a process the guard is preloaded into; skipped anywhere else.
TEST(SoundLibraryFileCallGuardChild, LibraryStepsUnderTheGuard)
{
    const char* root = std::getenv("LIBRARY_GUARD_ROOT");
    const char* sources = std::getenv("LIBRARY_GUARD_SOURCES");
    if(root == nullptr || sources == nullptr)
        GTEST_SKIP() << "run by SoundLibraryFileCallGuard under the guard";
    const auto record = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "LibraryFileCallGuardRecord"));
    ASSERT_NE(record, nullptr) << "the guard is not preloaded";
    Orvane::Context context;
    context.SetDynamicHeapSize(1 << 20, 1 << 19);
    Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(std::string(root) + "/"));

    record(1);
    SoundLibrary* library = SoundLibrary::GetInstance();
    ASSERT_TRUE(library->SetUp());
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(sources);
    option.context = &context;
    SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(library->ImportFilesFromFolder(option, result));
    EXPECT_EQ(result.num_records_imported, 3);
    std::vector<int64_t> rows;
    for(int64_t row = 1; row <= 3; ++row)
        rows.push_back(row);

    SoundLibraryBase::Record read;
    std::string bytes;
    bool found = false;
    EXPECT_TRUE(library->ReadRecordWithFile(1, read, bytes, found));
    EXPECT_TRUE(found);
    std::string exported;
    EXPECT_TRUE(library->ExportToBuffer(2, &exported, true));
    SoundLibraryBase::Rows all;
    all.AddRange({1, 4});
    uint64_t size = 0;
    EXPECT_TRUE(library->GetStorageSize(all, &size));
    EXPECT_TRUE(library->AddTag(all, {"Guarded"}));
    VelkProtocolMessage::ObjectInfo renamed = read.info();
    renamed.set_name("Renamed");
    int64_t renamedRow = 0;
    library->UpdateObjectInfo(renamed, renamedRow);
    SoundLibraryBase::DuplicateOption duplicate;
    duplicate.context = &context;
    SoundLibraryBase::DuplicateResult duplicated;
    library->DuplicateSounds({3}, duplicate, duplicated, 10);
    EXPECT_TRUE(library->SetSampleCollectionPreload(Poco::UUID("11111111-0000-4000-8000-000000000001"), true));
    EXPECT_TRUE(library->DeleteSounds(std::vector<int64_t>{2}, 10));

    // The next start, with the preferences read back.
    delete SoundLibrary::GetInstanceWithoutCreating();
    library = SoundLibrary::GetInstance();
    EXPECT_TRUE(library->SetUp());
    EXPECT_TRUE(library->RecallPreferencesFile());
    EXPECT_TRUE(library->ReadRecordWithFile(1, read, bytes, found));
    record(0);
    delete SoundLibrary::GetInstanceWithoutCreating();
    delete Orvane::FileSystem::GetInstance();
}

// One look by path, as the library made before it looked beneath its folder: the guard must record it.
TEST(SoundLibraryFileCallGuardChild, OneLookByPathUnderTheGuard)
{
    const char* root = std::getenv("LIBRARY_GUARD_ROOT");
    if(root == nullptr || std::getenv("LIBRARY_GUARD_SOURCES") == nullptr)
        GTEST_SKIP() << "run by SoundLibraryFileCallGuard under the guard";
    const auto record = reinterpret_cast<void (*)(int)>(::dlsym(RTLD_DEFAULT, "LibraryFileCallGuardRecord"));
    ASSERT_NE(record, nullptr) << "the guard is not preloaded";
    record(1);
    std::error_code error;
    (void) guardFs::symlink_status(guardFs::path(root) / "Internal" / "SoundLibrary" / "Sounds", error);
    record(0);
}

// Runs the child test named under the guard for a library at root; what the guard recorded.
std::string GuardedCalls(const std::string& test, const guardFs::path& work)
{
    const guardFs::path guard = guardFs::read_symlink("/proc/self/exe").parent_path() / "liblibrary_file_call_guard.so";
    EXPECT_TRUE(guardFs::exists(guard)) << guard;
    const guardFs::path sources = work / "sources";
    for(int k = 0; k < 3; ++k)
        Orvane::DatabaseTest::WriteProgramFile(sources / ("s" + std::to_string(k) + ".prog"), "S" + std::to_string(k));
    const guardFs::path log = work / (test + ".log");
    const guardFs::path output = work / (test + ".out");
    const pid_t child = Orvane::DatabaseTest::SpawnTestChild(
        "SoundLibraryFileCallGuardChild." + test,
        {"LD_PRELOAD=" + guard.string(), "LIBRARY_GUARD_ROOT=" + (work / "root").string(),
         "LIBRARY_GUARD_SOURCES=" + sources.string(), "LIBRARY_GUARD_LOG=" + log.string()},
        output.string());
    EXPECT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    const std::string childOutput = FileBytes(output.string());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << childOutput;
    EXPECT_NE(childOutput.find("[  PASSED  ] 1 test"), std::string::npos) << childOutput;
    return FileBytes(log.string());
}

// The guard itself catches a look by path beneath the root, made through the standard library.
TEST(SoundLibraryFileCallGuard, TheGuardRecordsALookByPath)
{
    Orvane::DatabaseTest::TemporaryFolder work;
    const std::string calls = GuardedCalls("OneLookByPathUnderTheGuard", work.path);
    EXPECT_NE(calls.find("/root/Internal/SoundLibrary/Sounds"), std::string::npos) << calls;
    std::cout << "the guard recorded:\n" << calls;
}

TEST(SoundLibraryFileCallGuard, NoLibraryFileIsReachedByItsPathText)
{
    Orvane::DatabaseTest::TemporaryFolder work;
    const std::string calls = GuardedCalls("LibraryStepsUnderTheGuard", work.path);
    EXPECT_EQ(calls, "") << "file calls made by path beneath the library's root:\n" << calls;
    std::cout << "the guard recorded " << std::count(calls.begin(), calls.end(), '\n') << " path calls\n";
}

} // namespace
