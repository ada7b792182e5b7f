// What an import takes from its sources: symbolic links are copies of the regular files they name and never enter
// the library, a bank's rows are found from the library's own rows, one file per bank, object-information files
// change only what they may, and the same text rules hold for every list field on every way in.
#include "Bank/PCM/MultiSampleBase.h"
#include "Bank/PCM/SampleBankManager.h"
#include "Database/CollectionIds.h"
#include "Object/Context.h"
#include "Progress/ProgressItem.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "Storage/StorableObjectBase.h"
#include "Util/UuidUtil.h"

#include "core/Bank/PCM/SampleBankFiles.h"
#include "core/Database/SoundLibraryConsistency.h"
#include "core/Database/SoundLibraryProcesses.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/UUIDGenerator.h>

#include <cctype>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
using Orvane::StorableObjectBase;
using Orvane::VelkUuid;
using Orvane::DatabaseTest::FileBytes;
using Orvane::DatabaseTest::TemporaryFolder;
namespace SourcesDb = VelkProtocolMessage::SoundDatabase;
namespace sourcesFs = std::filesystem;
namespace sourcesBanks = SampleBankFiles;

std::string SourcesUuidBytes(const Poco::UUID& uuid)
{
    std::string bytes(16, '\0');
    uuid.copyTo(bytes.data());
    return bytes;
}

std::string SourcesVelkBytes(const VelkUuid& uuid)
{
    return std::string(reinterpret_cast<const char*>(uuid.GetBytes()), 16);
}

// A stored program with the information given, written to path.
std::string WriteProgram(const std::string& path, const VelkProtocolMessage::ObjectInfo& info,
                         const std::string& body = "body")
{
    sourcesFs::create_directories(sourcesFs::path(path).parent_path());
    SourcesDb::Instrument payload;
    payload.set_main_category(body);
    EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path, payload, "Program", 0, &info, true));
    return path;
}

VelkProtocolMessage::ObjectInfo Info(const Poco::UUID& uuid, const std::string& name)
{
    VelkProtocolMessage::ObjectInfo info;
    info.set_uuid(SourcesUuidBytes(uuid));
    info.set_name(name);
    return info;
}

// The stored bytes of a program, as a client sends them.
std::string ProgramBuffer(const VelkProtocolMessage::ObjectInfo& info)
{
    SourcesDb::Instrument payload;
    payload.set_main_category("body");
    std::stringstream stream;
    Orvane::CodedStreamOutput output;
    output.Open(&stream);
    EXPECT_TRUE(StorableObjectBase::WriteToStreamStatic(output, payload, "Program", 0, &info));
    EXPECT_TRUE(output.Close());
    return stream.str();
}

// A file holding only an object information.
std::string WriteObjectInfoFile(const std::string& path, const VelkProtocolMessage::ObjectInfo& info)
{
    sourcesFs::create_directories(sourcesFs::path(path).parent_path());
    Orvane::FileHeader header;
    header.AddPayload("ObjectInfo", 0, 1);
    std::stringstream stream;
    Orvane::CodedStreamOutput output;
    output.Open(&stream);
    header.Write(output);
    output.WriteSizedMessage(info.SerializeAsString());
    EXPECT_TRUE(output.Close());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << stream.str();
    return path;
}

// A collection file of programs: one payload of the items, then their object informations.
std::string WriteCollectionFile(const std::string& path, const std::vector<VelkProtocolMessage::ObjectInfo>& items)
{
    sourcesFs::create_directories(sourcesFs::path(path).parent_path());
    Orvane::FileHeader header;
    header.AddPayload("Program", 0, (int) items.size());
    header.AddPayload("ObjectInfo", 0, (int) items.size());
    std::stringstream stream;
    Orvane::CodedStreamOutput output;
    output.Open(&stream);
    header.Write(output);
    for(size_t i = 0; i < items.size(); ++i)
        output.WriteSizedMessage(std::string("item"));
    for(const auto& info : items)
        output.WriteSizedMessage(info.SerializeAsString());
    EXPECT_TRUE(output.Close());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << stream.str();
    return path;
}

// Every entry below the folder, links not followed: a regular file by its bytes, a link by where it leads.
std::map<std::string, std::string> TreeOf(const sourcesFs::path& folder)
{
    std::map<std::string, std::string> tree;
    std::error_code error;
    for(sourcesFs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    {
        const std::string name = it->path().lexically_relative(folder).string();
        if(it->is_symlink(error))
            tree[name] = "link to " + sourcesFs::read_symlink(it->path(), error).string();
        else if(it->is_regular_file(error))
            tree[name] = "file " + FileBytes(it->path().string());
    }
    return tree;
}

bool HasLink(const sourcesFs::path& folder)
{
    std::error_code error;
    for(sourcesFs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if(it->is_symlink(error))
            return true;
    return false;
}

bool Mentions(const std::vector<std::string>& texts, const std::string& part)
{
    for(const std::string& text : texts)
        if(text.find(part) != std::string::npos)
            return true;
    return false;
}

// The bytes of a program named "Hacked0", to write over a source in place as an editor does.
std::string HackedProgramBytes(const sourcesFs::path& scratch, const Poco::UUID& uuid)
{
    return FileBytes(WriteProgram((scratch / "hacked.prog").string(), Info(uuid, "Hacked0"), std::string(40, 'h')));
}

// The name in the library's stored file of the row, as an export gives it; "(none)" when it does not export.
std::string ExportedName(SoundLibrary& library, int64_t row)
{
    std::string exported;
    VelkProtocolMessage::ObjectInfo info;
    if(!library.ExportToBuffer(row, &exported, false) || !StorableObjectBase::ReadObjectInfoFromBuffer(exported, &info))
        return "(none)";
    return info.name();
}

// A library of its own under a root of the test's, and an engine context whose registry takes its banks; both can
// be dropped and made again on the same folder, as a restart of the engine does.
class SoundLibrarySourcesTest : public ::testing::Test
{
protected:
    void SetUp() override { Restart(); }
    void TearDown() override
    {
        Drop();
        context.reset();
    }

    void Drop()
    {
        delete SoundLibrary::GetInstanceWithoutCreating();
        delete Orvane::FileSystem::GetInstance();
        library = nullptr;
    }

    void Restart()
    {
        Drop();
        context = std::make_unique<Orvane::Context>();
        context->SetDynamicHeapSize(1 << 20, 1 << 19);
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Root() + "/"));
        library = SoundLibrary::GetInstance();
        ASSERT_TRUE(library->SetUp());
    }

    std::string Root() const { return (work.path / "root").string(); }

    SoundLibraryBase::ImportOption Option(const std::string& path, bool move = false)
    {
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(path);
        option.move_files = move;
        option.context = context.get();
        return option;
    }

    SoundLibraryBase::Record RowOf(const Poco::UUID& uuid)
    {
        SoundLibraryBase::Record record;
        library->ReadRecord(uuid, record);
        return record;
    }

    std::string LibraryFile(const Poco::UUID& uuid) const { return library->GetFilePathForUuid(uuid).toString(); }

    // A new library holding whole sources of up to heldBytes, and a source of the UUID named "Sound 0" in
    // work/source; its path.
    std::string FreshSource(const Poco::UUID& uuid, unsigned long long heldBytes)
    {
        sourcesFs::remove_all(work.path / "source");
        sourcesFs::remove_all(Root());
        Restart();
        library->SetImportHeldBytesLimit(heldBytes);
        return WriteProgram((work.path / "source/sound.prog").string(), Info(uuid, "Sound 0"));
    }

    // The UUID's row, its export and its library file are still those of the source imported, whatever happened
    // to the source since.
    void ExpectSoundAsImported(const Poco::UUID& uuid, const std::string& name, const std::string& original)
    {
        const SoundLibraryBase::Record row = RowOf(uuid);
        EXPECT_EQ(row.info().name(), name);
        EXPECT_EQ(ExportedName(*library, row.id()), name);
        EXPECT_TRUE(FileBytes(LibraryFile(uuid)) == original) << "the library's file changed";
    }

    // The multisample the engine plays for a row: what the registry resolves its id to.
    std::string PlayedName(const Poco::UUID& uuid)
    {
        const Orvane::MultiSampleBase* multiSample = context->GetSampleBankManager().GetMultiSample(uuid);
        return multiSample != nullptr ? multiSample->GetMultiSampleName() : std::string("nothing");
    }

    TemporaryFolder work;
    std::unique_ptr<Orvane::Context> context;
    SoundLibrary* library = nullptr;
};

// A source that is a symbolic link is a copy of the regular file it names; a move removes only the regular
// files it was given; every file inside and outside the library holds its bytes afterwards and no link enters it.
TEST_F(SoundLibrarySourcesTest, ASymbolicLinkAmongTheSourcesIsCopiedFromTheFileItNamesAndNeverEntersTheLibrary)
{
    struct LinkCase
    {
        const char* name;
        const char* real;  // the file the link names, relative to the work folder ("" for none)
        bool realImported; // the real file is itself a source of the import (inside, not hidden)
        bool absolute;     // the link holds an absolute path
        bool imported;     // the program reaches the library
    };
    const LinkCase cases[] = {
        {"relative link to a file inside the folder", "source/real.prog", true, false, true},
        {"absolute link to a file inside the folder", "source/real.prog", true, true, true},
        {"relative link to a file outside the folder", "outside/real.prog", false, false, true},
        {"absolute link to a file outside the folder", "outside/real.prog", false, true, true},
        {"link to a hidden file of the folder", "source/.hidden.prog", false, false, true},
        {"dangling link", "source/missing.prog", false, false, false},
    };
    const Poco::UUID uuid("5a5a0001-0000-4000-8000-000000000001");
    for(const LinkCase& c : cases)
        for(const bool move : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (move ? ", move" : ", copy"));
            sourcesFs::remove_all(work.path / "source");
            sourcesFs::remove_all(work.path / "outside");
            sourcesFs::remove_all(Root());
            Restart();
            sourcesFs::create_directories(work.path / "outside");
            WriteProgram((work.path / "outside/keep.prog").string(),
                         Info(Poco::UUID("5a5a0002-0000-4000-8000-000000000002"), "Keep"));
            const sourcesFs::path real = work.path / c.real;
            if(c.imported)
                WriteProgram(real.string(), Info(uuid, "Real"));
            const sourcesFs::path link = work.path / "source/Favorites/link.prog";
            sourcesFs::create_directories(link.parent_path());
            sourcesFs::create_symlink(c.absolute ? real : sourcesFs::relative(real, link.parent_path()), link);
            const std::string programBytes = c.imported ? FileBytes(real.string()) : std::string();

            const auto sourceBefore = TreeOf(work.path / "source");
            const auto outsideBefore = TreeOf(work.path / "outside");
            SoundLibraryBase::ImportResult result;
            EXPECT_TRUE(library->ImportFilesFromFolder(Option((work.path / "source").string(), move), result));

            // Outside the library: only a regular file of the folder given to a move may go.
            auto sourceExpected = sourceBefore;
            if(move && c.realImported)
                sourceExpected.erase("real.prog");
            EXPECT_EQ(TreeOf(work.path / "source"), sourceExpected);
            EXPECT_EQ(TreeOf(work.path / "outside"), outsideBefore);

            // Inside: the program's bytes in a regular file of its own, with its row; never a link.
            EXPECT_FALSE(HasLink(Root()));
            SoundLibraryBase::Record row;
            EXPECT_EQ(library->ReadRecord(uuid, row), c.imported);
            if(c.imported)
                EXPECT_EQ(FileBytes(LibraryFile(uuid)), programBytes);
            else
            {
                EXPECT_EQ(result.skipped_files, std::vector<std::string>{"Favorites/link.prog"});
                EXPECT_TRUE(Mentions(result.skipped_records, "symbolic link")) << "the reason is given";
            }
            const auto problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
            EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
        }

    // A single file given as a link, to be moved: copied, and the link and its file stay.
    const std::string real = WriteProgram((work.path / "outside/single.prog").string(), Info(uuid, "Single"));
    const std::string realBytes = FileBytes(real);
    sourcesFs::create_symlink(real, work.path / "single-link.prog");
    SoundLibraryBase::ImportResult single;
    EXPECT_TRUE(library->ImportFile(Option((work.path / "single-link.prog").string(), true), single));
    EXPECT_EQ(FileBytes(real), realBytes);
    EXPECT_TRUE(sourcesFs::is_symlink(work.path / "single-link.prog"));
    EXPECT_EQ(FileBytes(LibraryFile(uuid)), realBytes);
    EXPECT_FALSE(HasLink(Root()));
}

// A moved source with another name (a backup made with "cp -al" or "ln") is copied, whether the import holds it
// whole or reads it twice: the library's file has no name outside the library, so that a change made in place
// through the other name never reaches the sound behind its row. The source path goes, as a move promises; the
// other name stays as it was.
TEST_F(SoundLibrarySourcesTest, AMovedSourceWithAnotherLinkIsCopiedAndTheOtherLinkNoLongerReachesTheLibrary)
{
    const Poco::UUID uuid("5a5a0021-0000-4000-8000-000000000021");
    for(const unsigned long long heldBytes : {64ull << 20, 0ull})
    {
        SCOPED_TRACE(heldBytes);
        sourcesFs::remove_all(work.path / "backup");
        const std::string source = FreshSource(uuid, heldBytes);
        const std::string original = FileBytes(source);
        const sourcesFs::path backup = work.path / "backup/sound.prog";
        sourcesFs::create_directories(backup.parent_path());
        sourcesFs::create_hard_link(source, backup);

        SoundLibraryBase::ImportResult result;
        ASSERT_TRUE(library->ImportFile(Option(source, true), result));
        EXPECT_FALSE(sourcesFs::exists(source));
        ASSERT_TRUE(sourcesFs::exists(LibraryFile(uuid)));
        EXPECT_EQ(sourcesFs::hard_link_count(LibraryFile(uuid)), 1u);
        EXPECT_EQ(sourcesFs::hard_link_count(backup), 1u);
        EXPECT_EQ(FileBytes(backup.string()), original);

        // The backup changed in place, as an editor that writes into the file does.
        const std::string hacked = HackedProgramBytes(work.path, uuid);
        std::ofstream(backup, std::ios::binary | std::ios::in | std::ios::out) << hacked;
        ASSERT_EQ(FileBytes(backup.string()), hacked);
        ExpectSoundAsImported(uuid, "Sound 0", original);
        const auto problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
        EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
    }
}

// A moved file that gives the library no row to hold its bytes (the file of a collection without items) keeps no
// name outside the library: a file written at its source's path afterwards leaves the library's file as it was.
TEST_F(SoundLibrarySourcesTest, AMovedFileWithoutRowsSharesNoFileWithItsSourcePath)
{
    const std::string source =
        WriteCollectionFile((work.path / "moved" / Poco::UUID(VelkUuid(0, 6, 10, 0xFFFFFFFFu)).toString()).string(), {});
    const std::string original = FileBytes(source);
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFilesFromFolder(Option((work.path / "moved").string(), true), result));
    EXPECT_FALSE(sourcesFs::exists(source));

    std::vector<std::string> placed;
    for(const auto& entry : sourcesFs::recursive_directory_iterator(Root()))
        if(entry.is_regular_file() && FileBytes(entry.path().string()) == original)
            placed.push_back(entry.path().string());
    ASSERT_EQ(placed.size(), 1u) << "the collection's file in the library";
    EXPECT_EQ(sourcesFs::hard_link_count(placed.front()), 1u);
    std::ofstream(source, std::ios::binary) << "changed";
    EXPECT_EQ(FileBytes(placed.front()), original);
    const auto problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
}

// A copied source (it has another name, so it is not renamed) edited in place between its staging and the end of its
// move's run (at the staging step) reaches neither the library's file nor its row, and stays where it is, as edited:
// it is no longer what was imported.
TEST_F(SoundLibrarySourcesTest, AMovedSourceEditedInPlaceBeforeItsRunEndsNeverReachesTheLibrary)
{
    const Poco::UUID uuid("5a5a0031-0000-4000-8000-000000000031");
    for(const unsigned long long heldBytes : {64ull << 20, 0ull})
    {
        SCOPED_TRACE(heldBytes == 0 ? "a source read twice" : "a source held whole");
        const std::string source = FreshSource(uuid, heldBytes);
        sourcesFs::remove_all(work.path / "backup");
        sourcesFs::create_directories(work.path / "backup");
        sourcesFs::create_hard_link(source, work.path / "backup" / "sound.prog");
        const std::string original = FileBytes(source);
        const std::string hacked = HackedProgramBytes(work.path, uuid);
        bool edited = false;
        library->SetImportStepHook(
            [&](SoundLibrary::ImportStep step)
            {
                if(step != SoundLibrary::ImportStep::Staged || edited)
                    return;
                std::fstream(source, std::ios::binary | std::ios::in | std::ios::out) << hacked;
                edited = true;
            });
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->ImportFile(Option(source, true), result));
        library->SetImportStepHook(nullptr);
        ASSERT_TRUE(edited) << "the run never staged the source";

        ExpectSoundAsImported(uuid, "Sound 0", original);
        EXPECT_TRUE(FileBytes(source) == hacked) << "the edited source is gone or changed";
    }
}

// A moved source whose folder the importing account may not write stays: the import says so with the cause, the
// library holds a file of its own, and an edit to the source in place changes nothing in the library. Run as
// another account (nobody) in a child process when this runs as root, the library's root that account's.
TEST_F(SoundLibrarySourcesTest, AMovedSourceThatAnotherAccountCannotRemoveStaysAndKeepsNoLinkToTheLibrary)
{
    if(::geteuid() != 0)
        GTEST_SKIP() << "running as another account needs root; the same is shown through the modes of this thread";
    constexpr uid_t nobody = 65534;
    const Poco::UUID uuid("5a5a0032-0000-4000-8000-000000000032");
    Drop();
    sourcesFs::remove_all(Root());
    sourcesFs::create_directories(Root());
    sourcesFs::permissions(work.path, sourcesFs::perms::owner_all | sourcesFs::perms::group_read |
                                          sourcesFs::perms::group_exec | sourcesFs::perms::others_read |
                                          sourcesFs::perms::others_exec);
    ASSERT_EQ(::chown(Root().c_str(), nobody, nobody), 0);
    // The source folder is root's (mode 755): nobody reads the source but may not remove it.
    const std::string source = WriteProgram((work.path / "source/sound.prog").string(), Info(uuid, "Sound 0"));
    ASSERT_EQ(::chown(source.c_str(), nobody, nobody), 0);
    const std::string original = FileBytes(source);
    const std::string log = (work.path / "child.log").string();

    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if(child == 0)
    {
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDERR_FILENO);
        if(::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
            ::_exit(3);
        Orvane::FileSystem::GetInstance()->SetRootPath(Poco::Path(Root() + "/"));
        SoundLibrary* own = SoundLibrary::GetInstance();
        SoundLibraryBase::ImportOption option;
        option.path = Poco::Path(source);
        option.move_files = true;
        SoundLibraryBase::ImportResult result;
        ::_exit(own->SetUp() && own->ImportFile(option, result) ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string said = FileBytes(log);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 3) << "the child did not become nobody";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find("The moved source '" + source + "' stays: it cannot be removed (Permission denied)"),
              std::string::npos)
        << said;

    Restart();
    ASSERT_TRUE(sourcesFs::exists(source));
    EXPECT_EQ(sourcesFs::hard_link_count(source), 1u);
    EXPECT_EQ(sourcesFs::hard_link_count(LibraryFile(uuid)), 1u);
    std::fstream(source, std::ios::binary | std::ios::in | std::ios::out) << HackedProgramBytes(work.path, uuid);
    ExpectSoundAsImported(uuid, "Sound 0", original);
}

// The same through the modes of this thread: root's override of them taken away, a source folder of mode 555 keeps
// its moved sources, each said, and the library's files are its own.
TEST_F(SoundLibrarySourcesTest, MovedSourcesInAFolderThatCannotBeWrittenStayAndKeepNoLinkToTheLibrary)
{
    constexpr int sources = 3;
    const sourcesFs::path folder = work.path / "read only";
    std::vector<Poco::UUID> uuids;
    std::vector<std::string> originals;
    for(int k = 0; k < sources; ++k)
    {
        uuids.emplace_back("5a5a0040-0000-4000-8000-00000000004" + std::to_string(k));
        originals.push_back(FileBytes(WriteProgram((folder / ("s" + std::to_string(k))).string(),
                                                   Info(uuids.back(), "Sound " + std::to_string(k)))));
    }
    sourcesFs::permissions(folder, sourcesFs::perms::owner_read | sourcesFs::perms::owner_exec |
                                       sourcesFs::perms::group_read | sourcesFs::perms::group_exec |
                                       sourcesFs::perms::others_read | sourcesFs::perms::others_exec);
    SoundLibraryBase::ImportResult result;
    testing::internal::CaptureStderr();
    bool imported = false;
    {
        Orvane::DatabaseTest::WithoutPermissionOverride unprivileged;
        imported = library->ImportFilesFromFolder(Option(folder.string(), true), result);
    }
    const std::string said = testing::internal::GetCapturedStderr();
    sourcesFs::permissions(folder, sourcesFs::perms::owner_all);
    EXPECT_TRUE(imported) << said;
    for(int k = 0; k < sources; ++k)
    {
        SCOPED_TRACE(k);
        const std::string source = (folder / ("s" + std::to_string(k))).string();
        EXPECT_NE(said.find("The moved source '" + source + "' stays: it cannot be removed (Permission denied)"),
                  std::string::npos)
            << said;
        ASSERT_TRUE(sourcesFs::exists(source));
        EXPECT_EQ(sourcesFs::hard_link_count(LibraryFile(uuids[(size_t) k])), 1u);
        std::fstream(source, std::ios::binary | std::ios::in | std::ios::out)
            << HackedProgramBytes(work.path, uuids[(size_t) k]);
        ExpectSoundAsImported(uuids[(size_t) k], "Sound " + std::to_string(k), originals[(size_t) k]);
    }
}
// A move that copies (its source has another name) killed after its commit is finished by the next set-up: a source
// there that cannot be removed (its folder of mode 555, root's override of modes taken from this thread) stays, said
// with its cause, and the library's file is its own.
TEST_F(SoundLibrarySourcesTest, AKilledMoveFinishedBySetUpLeavesASourceItCannotRemoveApartFromTheLibrary)
{
    const Poco::UUID uuid("5a5a0050-0000-4000-8000-000000000050");
    const sourcesFs::path folder = work.path / "kept";
    const std::string source = WriteProgram((folder / "sound.prog").string(), Info(uuid, "Sound 0"));
    sourcesFs::create_directories(work.path / "backup");
    sourcesFs::create_hard_link(source, work.path / "backup" / "sound.prog");
    const std::string original = FileBytes(source);
    Drop();
    SoundLibraryBase::ImportOption option;
    option.path = Poco::Path(folder.string());
    option.move_files = true;
    {
        Orvane::DatabaseTest::PausedImport mover(sourcesFs::path(Root()), option, 1000,
                                                 SoundLibrary::ImportStep::Committed, 1);
        ASSERT_TRUE(mover.WaitForStep()) << "the move never committed";
        ASSERT_TRUE(mover.committed);
        ASSERT_TRUE(mover.Kill());
    }
    sourcesFs::permissions(folder, sourcesFs::perms::owner_read | sourcesFs::perms::owner_exec);
    testing::internal::CaptureStderr();
    {
        Orvane::DatabaseTest::WithoutPermissionOverride unprivileged;
        Restart();
    }
    const std::string said = testing::internal::GetCapturedStderr();
    sourcesFs::permissions(folder, sourcesFs::perms::owner_all);
    ASSERT_NE(library, nullptr);
    EXPECT_NE(said.find("The moved source '" + source + "' stays: it cannot be removed (Permission denied)"),
              std::string::npos)
        << said;
    ASSERT_TRUE(sourcesFs::exists(source));
    EXPECT_EQ(sourcesFs::hard_link_count(LibraryFile(uuid)), 1u);
    std::fstream(source, std::ios::binary | std::ios::in | std::ios::out) << HackedProgramBytes(work.path, uuid);
    ExpectSoundAsImported(uuid, "Sound 0", original);
}
// Writes other bytes over a source, in place, at the first advance of the import's outer progress: the copy of a
// source into the library advances it after its first chunk, once the import has read the source for its checks.
class SourceChanger : public Orvane::Object::Listener
{
public:
    SourceChanger(std::string sourcePath, std::string changedBytes)
        : path(std::move(sourcePath)), bytes(std::move(changedBytes))
    {
    }

    void ObjectValueChanged(Orvane::Object*, Orvane::Object::ChangeType) override
    {
        if(changed)
            return;
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out.write(bytes.data(), (std::streamsize) bytes.size());
        changed = out.good();
    }

    const std::string path, bytes;
    bool changed = false;
};

// A source changed while the import copies it leaves no row that disagrees with its file: a source held whole is
// placed as it was read; one read twice is skipped with its reason when its copy is not what its checksum said.
// The other files are imported, and the changed source stays as its writer left it.
TEST_F(SoundLibrarySourcesTest, ASourceChangedWhileItIsCopiedLeavesNoRowThatDisagreesWithItsFile)
{
    struct ChangeCase
    {
        const char* name;
        unsigned long long heldBytes;
        bool imported;
    };
    const ChangeCase cases[] = {
        {"held whole", 64ull << 20, true},
        {"read twice", 0, false},
    };
    const Poco::UUID uuid("5a5a0011-0000-4000-8000-000000000011"), other("5a5a0012-0000-4000-8000-000000000012");
    for(const ChangeCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        sourcesFs::remove_all(work.path / "source");
        sourcesFs::remove_all(Root());
        Restart();
        library->SetImportHeldBytesLimit(c.heldBytes);
        // Three chunks of the copy; the changed version is of the same size, another name and other bytes.
        const std::string source = WriteProgram((work.path / "source/changing.prog").string(), Info(uuid, "Original"),
                                                std::string(300000, 'a'));
        const std::string original = FileBytes(source);
        const std::string changed = FileBytes(
            WriteProgram((work.path / "changed.prog").string(), Info(uuid, "Modified"), std::string(300000, 'b')));
        ASSERT_EQ(changed.size(), original.size());
        WriteProgram((work.path / "source/later/steady.prog").string(), Info(other, "Steady")); // walked after

        Orvane::ProgressItem outer("Import", 1000);
        SourceChanger changer(source, changed);
        outer.AddListener(&changer);
        auto option = Option((work.path / "source").string());
        option.progress = &outer;
        SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(library->ImportFilesFromFolder(option, result));
        outer.RemoveListener(&changer);
        ASSERT_TRUE(changer.changed) << "the source was changed during its copy";

        EXPECT_EQ(FileBytes(source), changed);
        EXPECT_EQ(RowOf(other).info().name(), "Steady");
        if(c.imported)
        {
            EXPECT_EQ(RowOf(uuid).info().name(), "Original");
            EXPECT_EQ(FileBytes(LibraryFile(uuid)), original);
        }
        else
        {
            EXPECT_EQ(RowOf(uuid).id(), 0);
            EXPECT_FALSE(sourcesFs::exists(LibraryFile(uuid)));
            EXPECT_EQ(result.skipped_files, std::vector<std::string>{"changing.prog"});
            EXPECT_TRUE(Mentions(result.skipped_records, "changed while it was imported"));
        }
        const auto problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(
            *library, {}, {{source, original, uuid}, {source, changed, uuid}});
        EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
    }
}

// A link put into the library by someone else is neither followed nor written through: the edit refuses it, says
// why, and leaves the link and the file it names as they were.
TEST_F(SoundLibrarySourcesTest, AnEditOfASoundWhoseLibraryFileIsALinkRefusesAndLeavesTheLinkAndTheFileItNamed)
{
    const Poco::UUID uuid("5a5a0003-0000-4000-8000-000000000003");
    const std::string source = WriteProgram((work.path / "source/mine.prog").string(), Info(uuid, "Mine"));
    SoundLibraryBase::ImportResult result;
    ASSERT_TRUE(library->ImportFile(Option(source), result));
    const std::string outside = (work.path / "outside/mine.prog").string();
    sourcesFs::create_directories(work.path / "outside");
    sourcesFs::copy_file(LibraryFile(uuid), outside);
    const std::string outsideBytes = FileBytes(outside);
    sourcesFs::remove(LibraryFile(uuid));
    sourcesFs::create_symlink(outside, LibraryFile(uuid));

    Orvane::SparseSet<int64_t> rows;
    rows.AddRange({RowOf(uuid).id(), RowOf(uuid).id() + 1});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(library->AddTag(rows, {"Bright"}));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("The sound library's edit was not done: the file '" + LibraryFile(uuid) +
                        "' cannot be read (it is a symbolic link to '" + outside + "'"),
              std::string::npos)
        << said;
    EXPECT_EQ(FileBytes(outside), outsideBytes) << "the edit wrote through the link";
    EXPECT_TRUE(sourcesFs::is_symlink(LibraryFile(uuid)));
    EXPECT_EQ(RowOf(uuid).info().tag_size(), 0) << "the row is as it was";
}

std::vector<uint8_t> IdOf(const Poco::UUID& uuid)
{
    const std::string bytes = SourcesUuidBytes(uuid);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// The user's bank 5, its multisamples named and identified as given, in the folder under the file name given.
std::string WriteUserBank(const std::string& folder, const std::string& fileName,
                          const std::vector<sourcesBanks::MultiSampleEntry>& multiSamples)
{
    return sourcesBanks::WriteFile(folder + "/" + fileName, sourcesBanks::BytesOf(FlatBankRows::Build(
                                                                sourcesBanks::Bank("User", 5, "Keys", multiSamples))));
}

// A re-import after a restart (nothing loaded in the registry) drops the rows of the multisamples the bank
// lost, also when they carry ids of their own; no row is left to resolve to another multisample at its position.
TEST_F(SoundLibrarySourcesTest, ABankReimportedAfterARestartKeepsNoRowOfAMultiSampleItLost)
{
    const Poco::UUID a("5a5a0201-0000-4000-8000-000000000001"), b("5a5a0202-0000-4000-8000-000000000002"),
        c("5a5a0203-0000-4000-8000-000000000003");
    const std::string name = sourcesBanks::UuidText(sourcesBanks::BankUuid(2, 5));
    const std::string bank =
        WriteUserBank((work.path / "v1").string(), name, {{"A", IdOf(a)}, {"B", IdOf(b)}, {"C", IdOf(c)}});
    SoundLibraryBase::ImportResult first;
    ASSERT_TRUE(library->ImportFile(Option(bank), first));
    EXPECT_EQ(PlayedName(b), "B");

    Restart(); // the engine starts again: its registry holds no bank
    const std::string lost = WriteUserBank((work.path / "v2").string(), name, {{"A", IdOf(a)}, {"C", IdOf(c)}});
    SoundLibraryBase::ImportResult second;
    ASSERT_TRUE(library->ImportFile(Option(lost), second));
    EXPECT_EQ(RowOf(a).info().name(), "A");
    EXPECT_EQ(RowOf(c).info().name(), "C");
    EXPECT_EQ(RowOf(b).id(), 0) << "the row of the multisample the bank lost";
    EXPECT_EQ(PlayedName(b), "nothing");
    EXPECT_EQ(PlayedName(c), "C");
    const auto problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
}

// One import takes one file per bank; files that name the bank in another letter case or with a suffix are
// skipped with their reason, and every row left resolves to its own multisample.
TEST_F(SoundLibrarySourcesTest, OneImportTakesOneFilePerBankAndSkipsTheOthersWithTheirReason)
{
    const Poco::UUID x("5a5a0301-0000-4000-8000-000000000001"), y("5a5a0302-0000-4000-8000-000000000002"),
        z("5a5a0303-0000-4000-8000-000000000003");
    const std::string name = sourcesBanks::UuidText(sourcesBanks::BankUuid(2, 5));
    std::string upper = name;
    for(char& ch : upper)
        ch = (char) std::toupper((unsigned char) ch);
    const std::string folder = (work.path / "banks").string();
    WriteUserBank(folder, name, {{"One", IdOf(x)}, {"Two", IdOf(y)}});
    WriteUserBank(folder, upper, {{"Three", IdOf(z)}});
    WriteUserBank(folder, name + ".old", {{"Four"}});
    WriteUserBank(folder, name + " (1)", {{"Five"}, {"Six"}});

    SoundLibraryBase::ImportResult result;
    EXPECT_TRUE(library->ImportFilesFromFolder(Option(folder), result));
    EXPECT_EQ(result.num_files_imported, 1);
    EXPECT_EQ(result.skipped_files.size(), 3u);
    EXPECT_TRUE(Mentions(result.skipped_records, "another file of this import names the same bank"));
    EXPECT_TRUE(Mentions(result.skipped_records, "its name holds more than the id of the bank"));

    // The rows of one version, each playing its own multisample.
    Orvane::SparseSet<int64_t> all, rows;
    all.AddRange({1, 1 << 20});
    library->GetDatabase()->GetExistingRows(all, rows);
    google::protobuf::RepeatedPtrField<SoundLibraryBase::Record> records;
    library->ReadRecords(rows, records);
    std::set<std::string> names;
    for(const auto& record : records)
    {
        Poco::UUID uuid;
        Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid);
        names.insert(record.info().name());
        EXPECT_EQ(PlayedName(uuid), record.info().name());
    }
    EXPECT_TRUE(names == (std::set<std::string>{"One", "Two"}) || names == (std::set<std::string>{"Three"}))
        << records.size() << " rows";
    const auto problems = Orvane::DatabaseTest::CheckSoundLibraryConsistency(*library);
    EXPECT_TRUE(problems.empty()) << Orvane::DatabaseTest::ProblemsText(problems);
}

// An object-information file changes a bank multisample's name and tags, never the fields that tie its row to
// the bank; the multisample keeps playing, and a re-import of the bank takes it back.
TEST_F(SoundLibrarySourcesTest, AnObjectInformationFileRenamesABankMultiSampleButNeverTakesItFromItsBank)
{
    const Poco::UUID own("5a5a0401-0000-4000-8000-000000000001");
    const Poco::UUID positional(VelkUuid(2, 2, 5, 0));
    const std::string name = sourcesBanks::UuidText(sourcesBanks::BankUuid(2, 5));
    const std::string bank = WriteUserBank((work.path / "bank").string(), name, {{"Piano"}, {"Organ", IdOf(own)}});
    SoundLibraryBase::ImportResult installed;
    ASSERT_TRUE(library->ImportFile(Option(bank), installed));

    int written = 0;
    for(const bool edit : {false, true})
        for(const Poco::UUID& uuid : {positional, own})
        {
            SCOPED_TRACE(uuid.toString() + (edit ? " by UpdateObjectInfo" : " by an object-information file"));
            const SoundLibraryBase::Record before = RowOf(uuid);
            const std::string played = PlayedName(uuid);
            VelkProtocolMessage::ObjectInfo info = Info(uuid, "Renamed");
            info.add_tag("Mine");
            info.add_reference_uuid(SourcesVelkBytes(VelkUuid(2, 2, 9, 3)));
            info.set_original_file_path(sourcesBanks::UuidText(sourcesBanks::BankUuid(2, 9)));
            info.set_collection_name("Other");
            info.set_index_in_collection(7);
            if(edit)
            {
                info.set_name("Renamed");
                int64_t row = 0;
                EXPECT_TRUE(library->UpdateObjectInfo(info, row));
            }
            else
            {
                SoundLibraryBase::ImportResult result;
                EXPECT_TRUE(library->ImportFile(
                    Option(WriteObjectInfoFile((work.path / ("info" + std::to_string(written++))).string(), info)),
                    result));
            }

            const SoundLibraryBase::Record after = RowOf(uuid);
            EXPECT_EQ(after.info().name(), "Renamed");
            ASSERT_EQ(after.info().tag_size(), 1);
            EXPECT_EQ(after.info().tag(0), "Mine");
            EXPECT_EQ(after.info().reference_uuid_size(), before.info().reference_uuid_size());
            if(before.info().reference_uuid_size() == 1)
            {
                EXPECT_EQ(after.info().reference_uuid(0), before.info().reference_uuid(0));
            }
            EXPECT_EQ(after.info().original_file_path(), before.info().original_file_path());
            EXPECT_EQ(after.info().collection_name(), before.info().collection_name());
            EXPECT_EQ(after.info().index_in_collection(), before.info().index_in_collection());
            EXPECT_EQ(PlayedName(uuid), played);
            if(!edit)
            {
                SoundLibraryBase::ImportResult back;
                ASSERT_TRUE(library->ImportFile(Option(bank), back));
            }
        }

    SoundLibraryBase::ImportResult again;
    ASSERT_TRUE(library->ImportFile(Option(bank), again));
    EXPECT_TRUE(again.skipped_records.empty()) << again.skipped_records.front();
    EXPECT_EQ(RowOf(positional).info().name(), "Piano");
    EXPECT_EQ(RowOf(own).info().name(), "Organ");
}

// The text rules hold for every list field and the size limit for every text, on every way in: a refused
// text leaves no row, and an edit refused leaves the row and the file as they were.
TEST_F(SoundLibrarySourcesTest, EveryListFieldAndEveryTextFollowsTheSameRulesOnEveryWayIn)
{
    struct Field
    {
        const char* field;
        int column;
    };
    const Field fields[] = {
        {"name", SourcesDb::COLUMN_NAME},
        {"tag", SourcesDb::COLUMN_TAG},
        {"genre", SourcesDb::COLUMN_GENRE},
        {"instrument_main_category", SourcesDb::COLUMN_INSTRUMENT_MAIN_CATEGORY},
        {"instrument_sub_category", SourcesDb::COLUMN_INSTRUMENT_SUB_CATEGORY},
        {"song_title", SourcesDb::COLUMN_SONG_TITLE},
        {"song_artist", SourcesDb::COLUMN_SONG_ARTIST},
        {"additional_type", SourcesDb::COLUMN_ADDITIONAL_TYPE},
    };
    const std::pair<const char*, std::string> faults[] = {
        {"';'", "Rock;Pop"},
        {"a NUL byte", std::string("Rock\0Pop", 8)},
        {"2 MiB", std::string(2u << 20, 'x')},
    };
    const Poco::UUID mine("5a5a0501-0000-4000-8000-000000000001");
    const std::string mineFile = WriteProgram((work.path / "mine.prog").string(), Info(mine, "Mine"));
    SoundLibraryBase::ImportResult installed;
    ASSERT_TRUE(library->ImportFile(Option(mineFile), installed));
    const std::string rowBefore = RowOf(mine).SerializeAsString();
    const std::string fileBefore = FileBytes(LibraryFile(mine));

    const auto with = [](VelkProtocolMessage::ObjectInfo info, const char* name, const std::string& value)
    {
        const google::protobuf::FieldDescriptor* field = info.GetDescriptor()->FindFieldByName(name);
        if(field->is_repeated())
            info.GetReflection()->AddString(&info, field, value);
        else
            info.GetReflection()->SetString(&info, field, value);
        return info;
    };
    int made = 0;
    const auto fresh = [&] { return Poco::UUID(VelkUuid(0, 6, 9, (uint32_t) ++made)); };
    for(const Field& f : fields)
        for(const auto& [faultName, value] : faults)
        {
            if(std::string(f.field) == "name" && value.find(';') != std::string::npos)
                continue; // a name may hold ';'
            const std::string trace = std::string(f.field) + " with " + faultName;
            const auto refusedAsNew = [&](const char* way, const Poco::UUID& uuid)
            {
                SCOPED_TRACE(trace + ", " + way);
                EXPECT_EQ(RowOf(uuid).id(), 0) << "a row took the text";
            };
            const auto refusedAsEdit = [&](const char* way)
            {
                SCOPED_TRACE(trace + ", " + way);
                EXPECT_EQ(RowOf(mine).SerializeAsString(), rowBefore) << "the row changed";
                EXPECT_EQ(FileBytes(LibraryFile(mine)), fileBefore) << "the file changed";
            };
            SoundLibraryBase::ImportResult result;

            Poco::UUID uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
            library->ImportFromBuffer(ProgramBuffer(with(Info(uuid, "New"), f.field, value)),
                                      SoundLibraryBase::ImportOption(), result);
            refusedAsNew("buffer", uuid);

            uuid = Poco::UUIDGenerator::defaultGenerator().createRandom();
            const std::string file = (work.path / "files" / std::to_string(made)).string();
            WriteProgram(file, with(Info(uuid, "New"), f.field, value));
            library->ImportFilesFromFolder(Option((work.path / "files").string()), result);
            refusedAsNew("folder", uuid);
            sourcesFs::remove_all(work.path / "files");

            uuid = fresh();
            WriteCollectionFile(
                (work.path / "collections" / Poco::UUID(VelkUuid(0, 6, 9, 0xFFFFFFFFu)).toString()).string(),
                {with(Info(uuid, "Item"), f.field, value)});
            library->ImportFile(
                Option((work.path / "collections" / Poco::UUID(VelkUuid(0, 6, 9, 0xFFFFFFFFu)).toString()).string()),
                result);
            refusedAsNew("collection item", uuid);

            const std::string field = f.field;
            if(field == "name" || field == "instrument_main_category")
            {
                sourcesBanks::MultiSampleEntry entry{"Piano"};
                if(field == "name")
                    entry.name = value;
                else
                    entry.categories = {value};
                library->ImportFile(
                    Option(WriteUserBank((work.path / "banks").string(),
                                         sourcesBanks::UuidText(sourcesBanks::BankUuid(2, 6)), {entry})),
                    result);
                refusedAsNew("bank multisample", Poco::UUID(VelkUuid(2, 2, 6, 0)));
            }

            library->ImportFile(
                Option(WriteObjectInfoFile((work.path / "info").string(), with(RowOf(mine).info(), f.field, value))),
                result);
            refusedAsEdit("object-information file");

            int64_t row = 0;
            library->UpdateObjectInfo(with(RowOf(mine).info(), f.field, value), row);
            refusedAsEdit("UpdateObjectInfo");

            Orvane::SparseSet<int64_t> rows;
            rows.AddRange({RowOf(mine).id(), RowOf(mine).id() + 1});
            SoundLibraryBase::Record example;
            *example.mutable_info() = with(VelkProtocolMessage::ObjectInfo(), f.field, value);
            library->UpdateMetadata(rows, {f.column}, example);
            refusedAsEdit("UpdateMetadata");

            if(field == "tag")
            {
                library->AddTag(rows, {value});
                refusedAsEdit("AddTag");
            }
        }
}
// The two ownership refusals that only these cases reach: a collection item over a user's sound whose id lies
// in the collection's space, and a loose record over the row of a bank multisample with an id of its own.
TEST_F(SoundLibrarySourcesTest, RecordsOverAnotherOwnersRowAreRefusedAndTheRowStays)
{
    // A user's sound whose id lies in collection 11's space, taken before that collection was installed.
    const Poco::UUID users(VelkUuid(0, 6, 11, 1));
    SoundLibraryBase::ImportResult imported;
    ASSERT_TRUE(
        library->ImportFromBuffer(ProgramBuffer(Info(users, "Mine")), SoundLibraryBase::ImportOption(), imported));
    ASSERT_NE(RowOf(users).id(), 0);
    const std::string usersRow = RowOf(users).SerializeAsString();
    const std::string usersFile = FileBytes(LibraryFile(users));

    // A bank multisample with an id of its own.
    const Poco::UUID own("5a5a0601-0000-4000-8000-000000000001");
    const std::string bank = WriteUserBank(
        (work.path / "bank").string(), sourcesBanks::UuidText(sourcesBanks::BankUuid(2, 5)), {{"Organ", IdOf(own)}});
    ASSERT_TRUE(library->ImportFile(Option(bank), imported));
    const std::string bankRow = RowOf(own).SerializeAsString();

    const std::string collection = WriteCollectionFile(
        (work.path / "c" / Poco::UUID(VelkUuid(0, 6, 11, 0xFFFFFFFFu)).toString()).string(), {Info(users, "Item")});
    SoundLibraryBase::ImportResult item;
    EXPECT_TRUE(library->ImportFile(Option(collection), item));
    EXPECT_TRUE(Mentions(item.skipped_records, "its id is the id of a sound that is not the collection's"));
    EXPECT_EQ(RowOf(users).SerializeAsString(), usersRow);
    EXPECT_EQ(FileBytes(LibraryFile(users)), usersFile);

    SoundLibraryBase::ImportResult loose;
    library->ImportFromBuffer(ProgramBuffer(Info(own, "Loose")), SoundLibraryBase::ImportOption(), loose);
    EXPECT_TRUE(Mentions(loose.skipped_records, "its id is the id of a sound of a sample bank or collection"));
    EXPECT_EQ(RowOf(own).SerializeAsString(), bankRow);
    EXPECT_FALSE(sourcesFs::exists(LibraryFile(own)));
    EXPECT_EQ(PlayedName(own), "Organ");
}
} // namespace
