/*
 * Tests the store that keeps the bytes of defaults files in memory by type and imports such files
 * into a user or factory folder. The fixture points the process-wide file system at a sandbox and
 * makes a new manager for each test. Loading takes a file's bytes as they are, while importing
 * first checks its name and its structure, then copies it and puts it in the store. The tests
 * compare both the folder and the memory, since a refused import must change neither.
 */
#include "Storage/DefaultsManager.h"
#include "File/FileSystem.h"
#include "Storage/CodedStreamOutput.h"
#include "Storage/FileHeader.h"
#include "Storage/FileInfo.pb.h"
#include "Storage/StorableObjectBase.h"
#include "core/File/FileTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Orvane
{
namespace
{
using FileTest::Sandbox;
namespace fs = std::filesystem;

TEST(DefaultsFileType, OnlyTheExactLastExtensionCounts)
{
    // The type is what stands before the last ".defaults", compared with case, so a dot inside the
    // type is kept. An empty result means that the name gives no type, which includes a name made
    // of the extension alone.
    const std::pair<const char*, const char*> cases[] = {
        {"Scale.defaults", "Scale"},
        {"Some.Message.defaults", "Some.Message"},
        {"Scale.Defaults", ""},
        {"Scale.defaults.bak", ""},
        {"Scale", ""},
        {".defaults", ""},
        {"Scale.default", ""},
        {"", ""},
    };
    for(const auto& [name, type] : cases)
    {
        SCOPED_TRACE(name);
        EXPECT_EQ(DefaultsManager::GetDefaultsFileType(name), type);
    }
}

// A defaults file of the given type holding one small message.
std::string DefaultsBytes(const Sandbox& sandbox, const char* type, const std::string& text)
{
    // The text goes into a field of the message and only makes the contents differ; the type that
    // an import checks is the one of the entry, passed separately below.
    VelkProtocolMessage::PayloadInfo message;
    message.set_type(text);
    const fs::path scratch = sandbox.base / "scratch.bin";
    // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(scratch.string(), message, type, 1, nullptr, false));
    const std::string bytes = Sandbox::Read(scratch);
    // Removed again so that tests which look into the sandbox do not find it.
    fs::remove(scratch);
    return bytes;
}

// A container with the given entries (type, item count) followed by the given items.
std::string ContainerBytes(const std::vector<std::pair<std::string, int>>& entries,
                           const std::vector<std::string>& items)
{
    // Counts and items are not checked against each other, so callers can build headers that
    // promise more or fewer items than follow.
    FileHeader header;
    for(const auto& [type, count] : entries)
        header.AddPayload(type, 1, count);
    std::stringstream stream;
    CodedStreamOutput output;
    output.Open(&stream);
    header.Write(output);
    for(const std::string& item : items)
        output.WriteSizedMessage(item);
    // Closing passes on what is still buffered, so it has to come before the stream's text is
    // taken.
    EXPECT_TRUE(output.Close());
    return stream.str();
}

/** The process-wide file system rooted in the sandbox and a fresh defaults store; both singletons are deleted
    afterwards, so no later test writes through a root that no longer exists. */
class Defaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GetInstance makes an object when there is none, so there is always something to delete,
        // and the next call makes a fresh one. The root is set before the new manager is made, so
        // whatever the manager does from then on happens inside the sandbox.
        delete DefaultsManager::GetInstance();
        delete FileSystem::GetInstance();
        FileSystem::GetInstance()->SetRootPath(Poco::Path(sandbox.root.string()));
        manager = DefaultsManager::GetInstance();
    }
    void TearDown() override
    {
        delete DefaultsManager::GetInstance();
        delete FileSystem::GetInstance();
    }

    // Gives null when nothing is stored for the type. The string belongs to the store, so fetch it
    // again after a load instead of keeping the pointer.
    const std::string* Stored(const std::string& type) const
    {
        const auto found = manager->defaultsByType.find(type);
        return found == manager->defaultsByType.end() ? nullptr : found->second.get();
    }

    fs::path UserFolder() const { return sandbox.root / "Internal" / "Defaults" / "User"; }

    Sandbox sandbox;
    DefaultsManager* manager = nullptr;
};

TEST_F(Defaults, SingletonIsMadeOnFirstUse)
{
    EXPECT_NE(manager, nullptr);
    EXPECT_EQ(DefaultsManager::GetInstance(), manager);
    EXPECT_TRUE(manager->defaultsByType.empty());
}

TEST_F(Defaults, LoadingReplacesAnEntryAndAFailedLoadKeepsIt)
{
    const fs::path file = sandbox.base / "any.bin";
    // Plain text is accepted here: loading does not check that the file is a container, unlike
    // importing.
    Sandbox::Write(file, "first");
    EXPECT_TRUE(manager->LoadDefaultsFromFilePath("Scale", Poco::Path(file.string())));
    // The zero byte in the middle shows that the contents are kept by length and do not end at the
    // first zero.
    Sandbox::Write(file, std::string("sec\0nd", 6));
    EXPECT_TRUE(manager->LoadDefaultsFromFilePath("Scale", Poco::Path(file.string())));
    ASSERT_NE(Stored("Scale"), nullptr);
    EXPECT_EQ(*Stored("Scale"), std::string("sec\0nd", 6));

    // A missing file and a folder in place of a file both fail, and the entry from the last good
    // load has to stay.
    EXPECT_FALSE(manager->LoadDefaultsFromFilePath("Scale", Poco::Path((sandbox.base / "missing").string())));
    EXPECT_FALSE(manager->LoadDefaultsFromFilePath("Scale", Poco::Path(sandbox.base.string())));
    EXPECT_EQ(*Stored("Scale"), std::string("sec\0nd", 6));
    EXPECT_EQ(manager->defaultsByType.size(), 1u);
}

TEST_F(Defaults, ImportCopiesIntoTheUserOrFactoryFolderAndKeepsTheBytes)
{
    const std::string bytes = DefaultsBytes(sandbox, "Scale", "mine");
    const fs::path source = sandbox.base / "import" / "Scale.defaults";
    Sandbox::Write(source, bytes);

    // The flag chooses the folder, true for User and false for Factory. The type, and so the key
    // in the store, comes from the file name.
    EXPECT_TRUE(manager->ImportDefaultsFile(Poco::Path(source.string()), true));
    EXPECT_EQ(Sandbox::Read(UserFolder() / "Scale.defaults"), bytes);
    ASSERT_NE(Stored("Scale"), nullptr);
    EXPECT_EQ(*Stored("Scale"), bytes);

    EXPECT_TRUE(manager->ImportDefaultsFile(Poco::Path(source.string()), false));
    EXPECT_EQ(Sandbox::Read(sandbox.root / "Internal" / "Defaults" / "Factory" / "Scale.defaults"), bytes);
    // The import copies; the file that was picked stays where it was.
    EXPECT_TRUE(fs::exists(source));
}

TEST_F(Defaults, ImportOfAnotherExtensionCopiesNothing)
{
    // The name differs from a good one only in a capital letter and the contents are valid, so the
    // refusal can come from the name alone.
    const fs::path source = sandbox.base / "Scale.Defaults";
    Sandbox::Write(source, DefaultsBytes(sandbox, "Scale", "mine"));
    EXPECT_FALSE(manager->ImportDefaultsFile(Poco::Path(source.string()), true));
    // Not even the folders are made for a refused file.
    EXPECT_FALSE(fs::exists(sandbox.root / "Internal"));
    EXPECT_TRUE(manager->defaultsByType.empty());
}

TEST_F(Defaults, FilesThatDoNotParseAreNotImportedOverTheUsersDefaults)
{
    const std::string good = DefaultsBytes(sandbox, "Scale", "users own");
    // Same type but another text, so if an import got through, the bytes on disk and in memory
    // would differ from the user's own.
    const std::string other = DefaultsBytes(sandbox, "Scale", "imported");

    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // To be accepted, the first entry must have the type from the file name and exactly one item,
    // the items of all entries must be present, and nothing may follow them. Each row breaks one
    // of these rules or fails before them, as an empty file does. Counts of -1 and 0x7fffffff
    // stand in a later entry, so checking the first entry is not enough.
    const Case cases[] = {
        {"empty file", ""},
        {"not a container", "this is not a defaults file"},
        {"truncated item", other.substr(0, other.size() - 1)},
        {"byte after the items", other + "x"},
        {"header without its item", ContainerBytes({{"Scale", 1}}, {})},
        {"first entry of another type", DefaultsBytes(sandbox, "Program", "imported")},
        {"type only in a later entry", ContainerBytes({{"Program", 1}, {"Scale", 1}}, {"a", "b"})},
        {"two items of the type", ContainerBytes({{"Scale", 2}}, {"a", "b"})},
        {"item of a later entry missing", ContainerBytes({{"Scale", 1}, {"ObjectInfo", 1}}, {"a"})},
        {"negative item count", ContainerBytes({{"Scale", 1}, {"ObjectInfo", -1}}, {"a"})},
        {"huge item count", ContainerBytes({{"Scale", 1}, {"ObjectInfo", 0x7fffffff}}, {"a", "b"})},
    };

    // The user's file is put in place and loaded directly, so disk and memory both start with the
    // good bytes.
    Sandbox::Write(UserFolder() / "Scale.defaults", good);
    ASSERT_TRUE(manager->LoadDefaultsFromFilePath("Scale", Poco::Path((UserFolder() / "Scale.defaults").string())));
    const fs::path source = sandbox.base / "Scale.defaults";
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sandbox::Write(source, c.bytes);
        EXPECT_FALSE(manager->ImportDefaultsFile(Poco::Path(source.string()), true));
        EXPECT_EQ(Sandbox::Read(UserFolder() / "Scale.defaults"), good);
        EXPECT_EQ(*Stored("Scale"), good);
        // One entry in the folder means that a refused import left no partial or temporary copy
        // beside the user's file.
        EXPECT_EQ(std::distance(fs::directory_iterator(UserFolder()), fs::directory_iterator()), 1);
    }

    // The counterpart to the rows above: a second entry is fine as long as its item is there, so
    // those rows fail for their own fault and not for having two entries.
    const std::string withRecord = ContainerBytes({{"Scale", 1}, {"ObjectInfo", 1}}, {"a", "b"});
    Sandbox::Write(source, withRecord);
    EXPECT_TRUE(manager->ImportDefaultsFile(Poco::Path(source.string()), true));
    EXPECT_EQ(Sandbox::Read(UserFolder() / "Scale.defaults"), withRecord);
}

TEST_F(Defaults, ImportIsRefusedWhenTheDefaultsFolderLeadsOutOfTheRoot)
{
    // The link makes the defaults folder resolve to a place outside the root, although its path
    // still looks as if it were inside.
    fs::create_directory_symlink(sandbox.outside, sandbox.root / "Internal");
    const auto before = Sandbox::Snapshot(sandbox.outside);
    const fs::path source = sandbox.base / "Scale.defaults";
    Sandbox::Write(source, DefaultsBytes(sandbox, "Scale", "mine"));

    EXPECT_FALSE(manager->ImportDefaultsFile(Poco::Path(source.string()), true));
    EXPECT_EQ(Sandbox::Snapshot(sandbox.outside), before);
    // The file itself is valid, but when the copy is refused its contents must not reach the store
    // either.
    EXPECT_EQ(Stored("Scale"), nullptr);
}
} // namespace
} // namespace Orvane
