// A library opened under another path than the one its journals were written under (its folder renamed, or a disk
// mounted elsewhere) finishes their runs: a committed run's files take their places, and a move's sources go back.
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "File/FileSystem.h"
#include "Storage/StorableObjectBase.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::TemporaryFolder;
using MovedLibraryStep = SoundLibrary::ImportStep;
namespace movedFs = std::filesystem;

class SoundLibraryMovedLibraryTest : public ::testing::Test
{
protected:
    void TearDown() override { Drop(); }

    void Drop()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }

    bool Open(const movedFs::path& root, std::string* messages = nullptr)
    {
        Drop();
        const bool setUp = Orvane::DatabaseTest::SetUpLibraryAt(root, messages);
        library = SoundLibrary::GetInstance();
        return setUp;
    }

    // Runs body on a library set up under root in a child process, killed at the occurrence of the step.
    bool KilledAt(const movedFs::path& root, MovedLibraryStep step, int occurrence,
                  const std::function<void(SoundLibrary&)>& body)
    {
        Drop();
        return Orvane::DatabaseTest::KilledAtStep(root, step, occurrence, body);
    }

    // The name of the row named once name, and that of its file's object information.
    std::pair<std::string, std::string> NamesOfRow(int64_t row)
    {
        SoundLibraryBase::Record record;
        std::string bytes;
        bool found = false;
        EXPECT_TRUE(library->ReadRecordWithFile(row, record, bytes, found));
        VelkProtocolMessage::ObjectInfo info;
        if(!found || !Orvane::StorableObjectBase::ReadObjectInfoFromBuffer(bytes, &info))
            return {record.info().name(), "(no file)"};
        return {record.info().name(), info.name()};
    }

    TemporaryFolder work;
    SoundLibrary* library = nullptr;
};

// A rename killed at its commit (its row says the new name, its file waits staged), then the library's folder
// renamed: the set-up under the new path places the file, so that row and file agree on the new name; a move killed
// after it renamed both sources, then the folder renamed: the set-up gives both back to their paths.
TEST_F(SoundLibraryMovedLibraryTest, AJournalFinishesItsRunWhenTheLibraryIsOpenedUnderAnotherPath)
{
    // The rename.
    const movedFs::path first = work.path / "first";
    ASSERT_TRUE(Open(first / "root"));
    const movedFs::path source = work.path / "import" / "a.prog";
    Orvane::DatabaseTest::WriteProgramFile(source, "Old name");
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(source.string());
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFile(option, result));
    SoundLibraryBase::Record record;
    ASSERT_TRUE(
        library->GetDatabase()->ReadRecordWithKey(VelkProtocolMessage::SoundDatabase::COLUMN_NAME, "Old name", record));
    const int64_t row = record.id();
    ASSERT_TRUE(KilledAt(first / "root", MovedLibraryStep::Committed, 1,
                         [&](SoundLibrary& own)
                         {
                             VelkProtocolMessage::ObjectInfo info = record.info();
                             info.set_name("New name");
                             int64_t renamed = 0;
                             own.UpdateObjectInfo(info, renamed);
                         }))
        << "the rename was not killed at its commit";
    std::printf("the rename was killed at its commit\n");
    movedFs::rename(first, work.path / "first-moved");
    std::string said;
    ASSERT_TRUE(Open(work.path / "first-moved" / "root", &said));
    EXPECT_EQ(NamesOfRow(row), std::make_pair(std::string("New name"), std::string("New name"))) << said;
    EXPECT_EQ(said.find("written for the library"), std::string::npos) << said;

    // The move.
    const movedFs::path second = work.path / "second";
    ASSERT_TRUE(Open(second / "root"));
    std::map<std::string, std::string> sources;
    for(int k = 0; k < 2; ++k)
    {
        const movedFs::path path = work.path / "source" / ("s" + std::to_string(k) + ".prog");
        sources[path.string()] = Orvane::DatabaseTest::WriteProgramFile(path, "Sound " + std::to_string(k));
    }
    ASSERT_TRUE(KilledAt(second / "root", MovedLibraryStep::SourceRenamed, 2,
                         [&](SoundLibrary& own)
                         {
                             SoundLibraryBase::ImportOption move;
                             move.path = Poco::Path((work.path / "source").string());
                             move.move_files = true;
                             SoundLibraryBase::ImportResult moved;
                             own.ImportFilesFromFolder(move, moved);
                         }))
        << "the move was not killed after its renames";
    for(const auto& [path, bytes] : sources)
        ASSERT_FALSE(movedFs::exists(path)) << "not renamed: " << path;
    std::printf("the move was killed after it renamed both sources\n");
    movedFs::rename(second, work.path / "second-moved");
    ASSERT_TRUE(Open(work.path / "second-moved" / "root", &said));
    for(const auto& [path, bytes] : sources)
        EXPECT_EQ(FileBytes(path), bytes) << path << "\n" << said;
}
} // namespace
