// A new sound written from bytes (an import from a buffer, an engine object's save of a new row) whose run is killed
// after its commit, before its journal's mark, and whose database is then lost (removed or damaged): the staged
// file is the only copy of its bytes, and the set-up's rebuild takes it in rather than remove it.
#include "Storage/StorableObjectBase.h"

#include "core/Database/DamagedLibrary.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace Orvane::LostCommitTest
{
using DatabaseTest::FileBytes;
using DatabaseTest::ImportSourceFile;
using DatabaseTest::PausedImport;
using DatabaseTest::TemporaryFolder;
using Step = SoundLibrary::ImportStep;
namespace fs = std::filesystem;

class SoundLibraryLostCommitTest : public DatabaseTest::SoundLibraryRootTest
{
protected:
    TemporaryFolder work;
};

TEST_F(SoundLibraryLostCommitTest, ANewSoundFromBytesKilledAtItsCommitIsKeptWhenTheDatabaseIsLost)
{
    const std::vector<ImportSourceFile> sources = DatabaseTest::WriteSoundFiles(work.path / "sources", 1);
    ASSERT_EQ(sources.size(), 1u);
    const ImportSourceFile& sound = sources.front();
    struct Write
    {
        const char* name;
        PausedImport::Operation run;
    };
    const Write writes[] = {
        {"an import from a buffer",
         [&](SoundLibrary& library)
         {
             SoundLibraryBase::ImportOption option;
             SoundLibraryBase::ImportResult result;
             return library.ImportFromBuffer(sound.bytes, option, result);
         }},
        {"an object's save of a new row",
         [&](SoundLibrary& library)
         {
             SoundLibraryBase::Record record;
             record.set_data_type(VelkProtocolMessage::SoundDatabase::DATA_TYPE_PROGRAM);
             StorableObjectBase::ReadObjectInfoFromBuffer(sound.bytes, record.mutable_info());
             const SoundLibrary::WriteLock writing = library.LockForWriting("test");
             return writing && library.WriteObjectRecordAndFile(nullptr, record, sound.bytes) != 0;
         }},
    };
    const fs::path database = fs::path("Internal") / "SoundDatabase.db";
    struct Loss
    {
        const char* name;
        std::function<void(const fs::path& root)> make;
    };
    const Loss losses[] = {
        {"removed",
         [&](const fs::path& root)
         {
             for(const char* suffix : {"", "-wal", "-shm"})
                 fs::remove(root / (database.string() + suffix));
         }},
        {"damaged, its log lost with the commit",
         [&](const fs::path& root)
         {
             // The log's pages would stand in for those of the file.
             for(const char* suffix : {"-wal", "-shm"})
                 fs::remove(root / (database.string() + suffix));
             std::fstream out(root / database, std::ios::binary | std::ios::in | std::ios::out);
             out.write("no database here", 16);
         }},
    };
    for(const Write& write : writes)
        for(const Loss& loss : losses)
        {
            SCOPED_TRACE(std::string(write.name) + ", the database " + loss.name);
            const fs::path root = work.path / (std::string(write.name) + " " + loss.name);
            ASSERT_NE(OpenLibrary(root), nullptr);
            ResetSingletons();
            {
                PausedImport child(root, write.run, 1000, Step::Committed, 1);
                ASSERT_TRUE(child.WaitForStep()) << "the write never reached its commit";
                ASSERT_TRUE(child.committed);
                ASSERT_TRUE(child.Kill()) << "the write ended before it was killed";
            }
            loss.make(root);
            testing::internal::CaptureStderr();
            SoundLibrary* library = OpenLibrary(root);
            const std::string said = testing::internal::GetCapturedStderr();
            std::cout << said;
            ASSERT_NE(library, nullptr) << said;
            SoundLibraryBase::Record record;
            EXPECT_TRUE(library->ReadRecord(sound.uuid, record)) << "the sound is not in the library";
            EXPECT_EQ(FileBytes(library->GetFilePathForUuid(sound.uuid).toString()), sound.bytes)
                << "the sound's bytes were lost";
            EXPECT_NE(said.find("is kept in the library, and the rebuild takes it in"), std::string::npos) << said;
            ResetSingletons();
        }
}
} // namespace Orvane::LostCommitTest
