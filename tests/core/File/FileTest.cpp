/*
 * Runs FileSystem and the lower-level file classes against real files and compares the results
 * with what is on disk. Most tests use a fixture that pairs a temporary sandbox with a FileSystem
 * rooted inside it: they lay out files directly, make calls with paths relative to the root, then
 * inspect the disk without going through the FileSystem. Failure cases also check that output
 * arguments and existing files keep their old content. The later sections cover FileUtil's
 * counting, the binary reader and writer, and the search for unknown protobuf fields.
 */
#include "File/BinaryFileRead.h"
#include "File/BinaryFileWrite.h"
#include "File/FileSystem.h"
#include "File/FileUtil.h"
#include "File/ProtobufUnknownField.h"
#include "FileTestSupport.h"
#include "Storage/FileInfo.pb.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <climits>

namespace Orvane
{
namespace
{
using FileTest::Sandbox;
namespace fs = std::filesystem;

// Goes through the string form because the two path types do not convert into each other.
Poco::Path P(const fs::path& path)
{
    return Poco::Path(path.string());
}

class LocalFileSystem : public ::testing::Test
{
protected:
    // Must stay declared before fileSystem: members are initialized in declaration order, and the
    // next one reads sandbox.root.
    Sandbox sandbox;
    FileSystem fileSystem{P(sandbox.root)};

    std::string Local(const std::string& name) const { return (sandbox.root / name).string(); }
};

// Searches one level only and compares full paths, so children need a call of their own. The
// pointer leads into the given vector and is valid until that vector changes; it is null when
// nothing matches.
const FileNode* FindNode(const std::vector<FileNode>& nodes, const fs::path& path)
{
    for(const FileNode& node : nodes)
        if(node.name == path.string())
            return &node;
    return nullptr;
}

TEST(FileSystemPaths, DerivedFoldersFollowTheRootOrStayEmptyAndRelative)
{
    // These getters only compute paths, so "/data/R" need not exist. Folder paths end in a slash
    // even though the root was given without one.
    FileSystem rooted(Poco::Path("/data/R"));
    EXPECT_EQ(rooted.GetInternalRootPath().toString(), "/data/R/Internal/");
    EXPECT_EQ(rooted.GetCollectionsPath().toString(), "/data/R/Internal/Collections/");
    EXPECT_EQ(rooted.GetDefaultsPath("Factory").toString(), "/data/R/Internal/Defaults/Factory/");
    EXPECT_EQ(rooted.GetDefaultsFilePathForType("User", "Scale").toString(),
              "/data/R/Internal/Defaults/User/Scale.defaults");

    // With no root the Internal part is dropped altogether. Otherwise the defaults path could turn
    // into an absolute one at the top of the disk.
    FileSystem unrooted;
    EXPECT_EQ(unrooted.GetRootPath().toString(), "");
    EXPECT_EQ(unrooted.GetInternalRootPath().toString(), "");
    EXPECT_EQ(unrooted.GetCollectionsPath().toString(), "");
    EXPECT_EQ(unrooted.GetDefaultsFilePathForType("User", "Scale").toString(), "Defaults/User/Scale.defaults");
}

TEST(FileSystemPaths, SingletonStartsWithAnEmptyRootAndIsMadeAgainAfterDeletion)
{
    FileSystem* first = FileSystem::GetInstance();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(FileSystem::GetInstance(), first);
    EXPECT_EQ(first->GetRootPath().toString(), "");
    // Deleting the instance has to clear the pointer that GetInstance hands out, or the next call
    // would return freed memory. The addresses are not compared, since the allocator may reuse the
    // same one.
    delete first;
    FileSystem* second = FileSystem::GetInstance();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetRootPath().toString(), "");
    // Leaves no instance behind for tests that run later in the process.
    delete second;
}

TEST_F(LocalFileSystem, ListOfAFileOrAMissingPathFailsAndLeavesNodesAlone)
{
    Sandbox::Write(sandbox.root / "file.bin", "abc");
    // One marked node stands in for an earlier result, so clearing or appending on failure would
    // both show.
    std::vector<FileNode> nodes(1);
    nodes[0].name = "earlier";
    for(const char* path : {"file.bin", "missing", "missing/deeper"})
    {
        SCOPED_TRACE(path);
        EXPECT_FALSE(fileSystem.GetFileList(Poco::Path(path), nodes, true));
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].name, "earlier");
    }
}

TEST_F(LocalFileSystem, ListsGiveFullPathsSizesAndChildrenOnlyWhenRecursive)
{
    Sandbox::Write(sandbox.root / "top.bin", "12345");
    Sandbox::Write(sandbox.root / "folder" / "inner.bin", "12");
    Sandbox::Write(sandbox.root / "folder" / "deeper" / "deepest.bin", "1");
    fs::create_directories(sandbox.root / "empty");

    // The non-recursive list still names the folders but leaves their children empty, so a caller
    // cannot tell a full folder from an empty one by it.
    std::vector<FileNode> flat;
    ASSERT_TRUE(fileSystem.GetFileList(Poco::Path(""), flat, false));
    ASSERT_EQ(flat.size(), 3u);
    const FileNode* top = FindNode(flat, sandbox.root / "top.bin");
    ASSERT_NE(top, nullptr);
    EXPECT_FALSE(top->isFolder);
    EXPECT_EQ(top->size, 5);
    for(const char* name : {"folder", "empty"})
    {
        const FileNode* folder = FindNode(flat, sandbox.root / name);
        ASSERT_NE(folder, nullptr) << name;
        EXPECT_TRUE(folder->isFolder);
        EXPECT_TRUE(folder->children.empty());
    }

    // The root's own absolute path names the same folder as the empty path used above.
    std::vector<FileNode> tree;
    ASSERT_TRUE(fileSystem.GetFileList(P(sandbox.root), tree, true));
    ASSERT_EQ(tree.size(), 3u);
    EXPECT_TRUE(FindNode(tree, sandbox.root / "empty")->children.empty());
    const FileNode* folder = FindNode(tree, sandbox.root / "folder");
    // Two, not three: deepest.bin belongs to the children of "deeper", as each level holds only
    // its direct entries.
    ASSERT_EQ(folder->children.size(), 2u);
    const FileNode* deeper = FindNode(folder->children, sandbox.root / "folder" / "deeper");
    ASSERT_NE(deeper, nullptr);
    ASSERT_EQ(deeper->children.size(), 1u);
    EXPECT_EQ(deeper->children[0].name, (sandbox.root / "folder" / "deeper" / "deepest.bin").string());
    EXPECT_EQ(deeper->children[0].size, 1);
}

TEST_F(LocalFileSystem, FoldersOnlyLeavesOutTopFilesButNotTheFilesOfListedFolders)
{
    Sandbox::Write(sandbox.root / "top.bin", "x");
    Sandbox::Write(sandbox.root / "folder" / "inner.bin", "x");

    std::vector<FileNode> nodes;
    // With both flags set the filter works on the top level alone: top.bin is dropped, yet
    // inner.bin stays among the children of its folder.
    ASSERT_TRUE(fileSystem.GetFileOrFolderList(Poco::Path(""), nodes, true, true));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, (sandbox.root / "folder").string());
    ASSERT_EQ(nodes[0].children.size(), 1u);
    EXPECT_EQ(nodes[0].children[0].name, (sandbox.root / "folder" / "inner.bin").string());
}

TEST_F(LocalFileSystem, RecursiveListDoesNotDescendLinksToFolders)
{
    Sandbox::Write(sandbox.root / "folder" / "inner.bin", "x");
    // This link points at the folder containing it, so following it would list the same entries
    // again at every level.
    fs::create_directory_symlink(sandbox.root / "folder", sandbox.root / "folder" / "loop");
    fs::create_directory_symlink(sandbox.root / "folder", sandbox.root / "alias");

    std::vector<FileNode> nodes;
    ASSERT_TRUE(fileSystem.GetFileList(Poco::Path(""), nodes, true));
    const FileNode* alias = FindNode(nodes, sandbox.root / "alias");
    ASSERT_NE(alias, nullptr);
    // The link is reported as a folder, since that is what it leads to, but inner.bin behind it is
    // not listed.
    EXPECT_TRUE(alias->isFolder);
    EXPECT_TRUE(alias->children.empty());
    const FileNode* loop =
        FindNode(FindNode(nodes, sandbox.root / "folder")->children, sandbox.root / "folder" / "loop");
    ASSERT_NE(loop, nullptr);
    EXPECT_TRUE(loop->children.empty());
}

TEST_F(LocalFileSystem, WritesAtOffsetsKeepTheRestOfTheFile)
{
    // An empty "before" means that the file does not exist when the write starts.
    struct Case
    {
        const char* name;
        std::string before;
        unsigned long long offset;
        std::string bytes;
        std::string after;
    };
    // In the first row 4 old bytes, a gap of 6 zeros and 2 new bytes make 12. The length is passed
    // explicitly because a string built from the bare literal would stop at its first zero.
    const Case cases[] = {
        {"past the end leaves a zero gap", "abcd", 10, "XY", std::string("abcd\0\0\0\0\0\0XY", 12)},
        {"at 0 overwrites the beginning only", "abcdefgh", 0, "XY", "XYcdefgh"},
        {"inside the file", "abcdefgh", 3, "XY", "abcXYfgh"},
        {"into a new file", "", 0, "new", "new"},
    };
    int index = 0;
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new name for each row keeps one row's content out of the next.
        const std::string name = "file" + std::to_string(index++) + ".bin";
        if(!c.before.empty())
            Sandbox::Write(sandbox.root / name, c.before);
        EXPECT_TRUE(fileSystem.WriteFile(Poco::Path(name), c.offset, c.bytes));
        EXPECT_EQ(Sandbox::Read(sandbox.root / name), c.after);
    }
}

TEST_F(LocalFileSystem, WriteCreatesMissingFolders)
{
    EXPECT_TRUE(fileSystem.WriteFile(Poco::Path("a/b/c/file.bin"), 0, "data"));
    EXPECT_EQ(Sandbox::Read(sandbox.root / "a" / "b" / "c" / "file.bin"), "data");
}

TEST_F(LocalFileSystem, WriteAtAnOffsetBeyondThirtyOneBitsFailsAndCreatesNothing)
{
    // The largest accepted offset is 2147483647. Cut down to 32 bits, 1ull << 32 would become 0
    // and ~0ull would become -1, so the full width has to be compared before any narrowing.
    const unsigned long long limit = static_cast<unsigned long long>(INT_MAX);
    for(unsigned long long offset : {limit + 1, 1ull << 32, ~0ull})
    {
        SCOPED_TRACE(offset);
        EXPECT_FALSE(fileSystem.WriteFile(Poco::Path("new/far.bin"), offset, "x"));
        // The offset must be rejected before missing folders are made, or an empty "new" would
        // remain.
        EXPECT_FALSE(fs::exists(sandbox.root / "new"));
    }
    Sandbox::Write(sandbox.root / "kept.bin", "kept");
    // An existing file must not be emptied or extended by a rejected write.
    EXPECT_FALSE(fileSystem.WriteFile(Poco::Path("kept.bin"), limit + 1, "x"));
    EXPECT_EQ(Sandbox::Read(sandbox.root / "kept.bin"), "kept");
}

TEST_F(LocalFileSystem, WriteIntoAFolderFails)
{
    fs::create_directories(sandbox.root / "folder");
    EXPECT_FALSE(fileSystem.WriteFile(Poco::Path("folder"), 0, "x"));
    EXPECT_TRUE(fs::is_directory(sandbox.root / "folder"));
}

TEST_F(LocalFileSystem, ReadsSucceedOnlyWhenTheFileHoldsEveryByteAsked)
{
    Sandbox::Write(sandbox.root / "file.bin", "0123456789abcdefghij");
    struct Case
    {
        const char* name;
        unsigned long long offset;
        unsigned long long size;
        bool read;
        std::string bytes;
    };
    // The file has 20 bytes, so offset 20 with size 0 is the last valid request and offset 21
    // fails even for 0 bytes. In the wrapping rows 10 + ~0ull comes to 9 and ~0ull + 2 to 1, both
    // within 20, so a check on the plain sum would let them through.
    const Case cases[] = {
        {"middle", 5, 4, true, "5678"},
        {"whole", 0, 20, true, "0123456789abcdefghij"},
        {"nothing at the end", 20, 0, true, ""},
        {"100 bytes 10 before the end", 10, 100, false, "untouched"},
        {"offset past the end", 21, 0, false, "untouched"},
        {"size that would wrap", 10, ~0ull, false, "untouched"},
        {"offset that would wrap", ~0ull, 2, false, "untouched"},
    };
    for(const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A failed read must leave the caller's string as it was, with no partial data, even when
        // some of the bytes exist.
        std::string bytes = "untouched";
        EXPECT_EQ(fileSystem.ReadFile(Poco::Path("file.bin"), c.offset, c.size, bytes), c.read);
        EXPECT_EQ(bytes, c.bytes);
    }
}

TEST_F(LocalFileSystem, OnlyRegularFilesCanBeRead)
{
    fs::create_directories(sandbox.root / "folder");
    ASSERT_EQ(::mkfifo((sandbox.root / "pipe").c_str(), 0600), 0);
    for(const char* path : {"folder", "pipe", "missing"})
    {
        SCOPED_TRACE(path);
        std::string bytes = "untouched";
        // Zero bytes are asked for, so the refusal comes from the kind of path and not from a lack
        // of data.
        EXPECT_FALSE(fileSystem.ReadFile(Poco::Path(path), 0, 0, bytes));
        EXPECT_EQ(bytes, "untouched");
    }
}

TEST_F(LocalFileSystem, DeleteRemovesFilesAndFoldersOnlyAsAsked)
{
    Sandbox::Write(sandbox.root / "file.bin", "x");
    Sandbox::Write(sandbox.root / "full" / "inner" / "file.bin", "x");
    fs::create_directories(sandbox.root / "empty");

    // The second argument permits deleting a folder with its content; files and empty folders do
    // not need it.
    EXPECT_TRUE(fileSystem.DeleteFile(Poco::Path("file.bin"), false));
    EXPECT_FALSE(fs::exists(sandbox.root / "file.bin"));
    // Deleting something already gone counts as a failure.
    EXPECT_FALSE(fileSystem.DeleteFile(Poco::Path("file.bin"), false));

    EXPECT_TRUE(fileSystem.DeleteFile(Poco::Path("empty"), false));
    EXPECT_FALSE(fs::exists(sandbox.root / "empty"));

    EXPECT_FALSE(fileSystem.DeleteFile(Poco::Path("full"), false));
    // The refusal happens before anything inside is removed.
    EXPECT_TRUE(fs::exists(sandbox.root / "full" / "inner" / "file.bin"));
    EXPECT_TRUE(fileSystem.DeleteFile(Poco::Path("full"), true));
    EXPECT_FALSE(fs::exists(sandbox.root / "full"));
}

TEST_F(LocalFileSystem, TheRootItselfIsNeverDeleted)
{
    Sandbox::Write(sandbox.root / "file.bin", "x");
    // A link inside the root that leads back to it, so comparing path text alone would not
    // recognize the root.
    fs::create_directory_symlink(sandbox.root, sandbox.root / "self");
    for(const std::string& path : {std::string(""), std::string("."), std::string("./"), sandbox.root.string(),
                                   sandbox.root.string() + "/", std::string("self")})
    {
        SCOPED_TRACE(path);
        // Even "self" is refused, although removing it would take away only a link: the path is
        // judged by where it leads.
        EXPECT_FALSE(fileSystem.DeleteFile(Poco::Path(path), true));
        EXPECT_TRUE(fs::exists(sandbox.root / "file.bin"));
    }
}

TEST_F(LocalFileSystem, RecursiveDeleteRemovesLinksButNotWhatTheyLeadTo)
{
    fs::create_directories(sandbox.root / "folder");
    fs::create_directory_symlink(sandbox.outside, sandbox.root / "folder" / "toOutside");
    fs::create_symlink(sandbox.outside / "keep.txt", sandbox.root / "folder" / "toKeep");
    // Taken after the links exist and before the delete, so any later difference comes from the
    // delete following a link.
    const auto before = Sandbox::Snapshot(sandbox.outside);

    EXPECT_TRUE(fileSystem.DeleteFile(Poco::Path("folder"), true));
    // symlink_status looks at the entry itself, so a leftover link would be found even if its
    // target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(sandbox.root / "folder")));
    EXPECT_EQ(Sandbox::Snapshot(sandbox.outside), before);
}

TEST_F(LocalFileSystem, LinksThatStayInsideTheRootWork)
{
    Sandbox::Write(sandbox.root / "data" / "file.bin", "inside");
    fs::create_directory_symlink(sandbox.root / "data", sandbox.root / "alias");

    std::string bytes;
    // Six bytes is exactly the length of "inside"; asking for more would fail.
    EXPECT_TRUE(fileSystem.ReadFile(Poco::Path("alias/file.bin"), 0, 6, bytes));
    EXPECT_EQ(bytes, "inside");
    // Writing through the link creates the file in the folder it leads to.
    EXPECT_TRUE(fileSystem.WriteFile(Poco::Path("alias/new.bin"), 0, "new"));
    EXPECT_EQ(Sandbox::Read(sandbox.root / "data" / "new.bin"), "new");
    EXPECT_TRUE(fileSystem.DeleteFile(Poco::Path("alias"), false)); // the link, not the folder
    EXPECT_TRUE(fs::exists(sandbox.root / "data" / "file.bin"));
}

// Every path here resolves into the sandbox's "outside" folder: a guard that failed would change only that folder,
// which the test then finds changed.
TEST_F(LocalFileSystem, PathsCannotEscapeTheRoot)
{
    fs::create_directory_symlink(sandbox.outside, sandbox.root / "toOutside");
    fs::create_symlink(sandbox.outside / "keep.txt", sandbox.root / "keepLink");
    // The target does not exist yet. A write that creates missing folders could make it through
    // this link, outside the root.
    fs::create_directory_symlink(sandbox.outside / "notYet", sandbox.root / "dangling");
    // A real folder, so that "sub/../.." can be resolved step by step on disk.
    fs::create_directories(sandbox.root / "sub");
    const auto before = Sandbox::Snapshot(sandbox.outside);

    // Three ways out: parent steps, links and absolute paths. The last row starts with the root's
    // own path, so a test for that prefix alone would accept it.
    const std::string escapes[] = {
        "../outside/keep.txt",
        "sub/../../outside/keep.txt",
        "toOutside/keep.txt",
        "toOutside",
        "keepLink",
        "dangling/new.bin",
        (sandbox.outside / "keep.txt").string(),
        sandbox.outside.string(),
        (sandbox.root / ".." / "outside" / "keep.txt").string(),
    };
    for(const std::string& path : escapes)
    {
        SCOPED_TRACE(path);
        std::string bytes = "untouched";
        // Markers for the outputs: the two size calls and the read must leave them unchanged when
        // they refuse a path.
        unsigned long long size = 7;
        std::vector<FileNode> nodes;
        // Naming an outward link directly is refused, although a recursive delete of the folder
        // holding such a link does remove it.
        EXPECT_FALSE(fileSystem.DeleteFile(Poco::Path(path), true));
        EXPECT_FALSE(fileSystem.WriteFile(Poco::Path(path), 0, "overwritten"));
        EXPECT_FALSE(fileSystem.ReadFile(Poco::Path(path), 0, 4, bytes));
        EXPECT_FALSE(fileSystem.GetFileSize(Poco::Path(path), &size));
        EXPECT_FALSE(fileSystem.GetFolderSize(Poco::Path(path), true, &size));
        EXPECT_FALSE(fileSystem.GetFileList(Poco::Path(path), nodes, true));
        EXPECT_EQ(bytes, "untouched");
        EXPECT_EQ(size, 7u);
        EXPECT_TRUE(nodes.empty());
    }
    EXPECT_EQ(Sandbox::Snapshot(sandbox.outside), before);
    EXPECT_FALSE(fs::exists(sandbox.outside / "notYet"));
}

TEST_F(LocalFileSystem, SystemFilesCannotBeReadThroughARootedFileSystem)
{
    std::string bytes = "untouched";
    unsigned long long size = 7;
    // This file is normally readable by every user, so the refusal has to come from the root check
    // and not from permissions.
    EXPECT_FALSE(fileSystem.ReadFile(Poco::Path("/etc/passwd"), 0, 1, bytes));
    EXPECT_FALSE(fileSystem.GetFileSize(Poco::Path("/etc/passwd"), &size));
    EXPECT_EQ(bytes, "untouched");
    EXPECT_EQ(size, 7u);
}

TEST_F(LocalFileSystem, ListsLeaveOutLinksThatLeadOutsideOrNowhere)
{
    Sandbox::Write(sandbox.root / "file.bin", "x");
    fs::create_directory_symlink(sandbox.outside, sandbox.root / "toOutside");
    fs::create_symlink(sandbox.outside / "keep.txt", sandbox.root / "keepLink");
    // This target would lie inside the root but is missing, so the link leads nowhere and is left
    // out as well.
    fs::create_symlink(sandbox.root / "missing", sandbox.root / "dangling");

    std::vector<FileNode> nodes;
    ASSERT_TRUE(fileSystem.GetFileList(Poco::Path(""), nodes, true));
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0].name, (sandbox.root / "file.bin").string());
    unsigned long long size = 0;
    // The size follows the same rule as the list: only the single byte of file.bin counts, not
    // what the links lead to.
    EXPECT_TRUE(fileSystem.GetFolderSize(Poco::Path(""), true, &size));
    EXPECT_EQ(size, 1u);
}

TEST_F(LocalFileSystem, FolderAndFileSizes)
{
    fs::create_directories(sandbox.root / "empty");
    Sandbox::Write(sandbox.root / "sized" / "a.bin", "12345");
    Sandbox::Write(sandbox.root / "sized" / "b.bin", "123");
    Sandbox::Write(sandbox.root / "sized" / "inner" / "c.bin", "1234567");

    // The 99 shows that an empty folder really writes 0 and does not merely leave the argument
    // alone.
    unsigned long long size = 99;
    EXPECT_TRUE(fileSystem.GetFolderSize(Poco::Path("empty"), true, &size));
    EXPECT_EQ(size, 0u);
    // Without recursion only a.bin and b.bin count, 5 + 3 = 8; with it the 7 bytes of c.bin make
    // 15.
    EXPECT_TRUE(fileSystem.GetFolderSize(Poco::Path("sized"), false, &size));
    EXPECT_EQ(size, 8u);
    EXPECT_TRUE(fileSystem.GetFolderSize(Poco::Path("sized"), true, &size));
    EXPECT_EQ(size, 15u);

    size = 99;
    EXPECT_FALSE(fileSystem.GetFolderSize(Poco::Path("missing"), true, &size));
    // The two size calls do not stand in for each other: a file is refused here, and a folder is
    // refused by GetFileSize below.
    EXPECT_FALSE(fileSystem.GetFolderSize(Poco::Path("sized/a.bin"), true, &size));
    EXPECT_EQ(size, 99u);

    EXPECT_TRUE(fileSystem.GetFileSize(Poco::Path("sized/inner/c.bin"), &size));
    EXPECT_EQ(size, 7u);
    size = 99;
    EXPECT_FALSE(fileSystem.GetFileSize(Poco::Path("sized"), &size));
    EXPECT_FALSE(fileSystem.GetFileSize(Poco::Path("missing.bin"), &size));
    EXPECT_EQ(size, 99u);
}

TEST_F(LocalFileSystem, FreeSpaceIsThatOfTheRootsVolumeUnlessAHookAnswers)
{
    struct statvfs volume;
    ASSERT_EQ(::statvfs(sandbox.base.c_str(), &volume), 0);
    // f_blocks is counted in units of f_frsize. The cast widens the product, which could overflow
    // a narrower type on a large volume.
    const unsigned long long capacity = static_cast<unsigned long long>(volume.f_blocks) * volume.f_frsize;

    // This root does not exist, yet the space of its volume is still reported, and asking must not
    // create the folders.
    FileSystem notYetMade(P(sandbox.root / "not" / "made"));
    for(FileSystem* system : {&fileSystem, &notYetMade})
    {
        unsigned long long bytes = 0;
        ASSERT_TRUE(system->GetAvailableUserStorageSpace(&bytes, 0));
        EXPECT_GT(bytes, 0u);
        // Only bounds are checked, because other programs can change the free space at any moment.
        EXPECT_LE(bytes, capacity);
    }
    EXPECT_FALSE(fs::exists(sandbox.root / "not"));

    // Static, so that the lambda below can write to it without a capture.
    static int askedDevice = -1;
    FileSystem::sUserStorageSpaceHook = [](int device) -> unsigned long long
    {
        askedDevice = device;
        return 123456789ull;
    };
    unsigned long long bytes = 0;
    const bool answered = fileSystem.GetAvailableUserStorageSpace(&bytes, 3);
    // The hook is shared by the whole process, so it is removed before the checks; left in place,
    // it would keep answering for later calls.
    FileSystem::sUserStorageSpaceHook = nullptr;
    EXPECT_TRUE(answered);
    EXPECT_EQ(bytes, 123456789ull);
    // The hook receives device 0 although the caller passed 3.
    EXPECT_EQ(askedDevice, 0);
}

TEST(UnrootedFileSystem, UsesPathsAsGiven)
{
    Sandbox sandbox;
    FileSystem fileSystem;
    // Lies beside the sandbox root, which is no obstacle because this FileSystem has no root to
    // stay within. The "free" folder is made by the write.
    const fs::path file = sandbox.base / "free" / "file.bin";
    EXPECT_TRUE(fileSystem.WriteFile(P(file), 2, "xy"));
    // Starting at offset 2 in a new file puts two zero bytes in front, which gives the size of 4
    // checked below.
    EXPECT_EQ(Sandbox::Read(file), std::string("\0\0xy", 4));
    unsigned long long size = 0;
    EXPECT_TRUE(fileSystem.GetFileSize(P(file), &size));
    EXPECT_EQ(size, 4u);
    EXPECT_TRUE(fileSystem.DeleteFile(P(sandbox.base / "free"), true));
    EXPECT_FALSE(fs::exists(sandbox.base / "free"));
    EXPECT_TRUE(fileSystem.Synchronize());
}
} // namespace
} // namespace Orvane

namespace Orvane
{
namespace
{
using FileTest::Sandbox;
namespace fs = std::filesystem;

TEST(FileUtil, CountsFilesAtEveryDepthAndOnlyTopFoldersWhenAsked)
{
    Sandbox sandbox;
    Sandbox::Write(sandbox.root / "a.bin", "x");
    Sandbox::Write(sandbox.root / "b.bin", "x");
    for(const char* name : {"c.bin", "d.bin", "e.bin"})
        Sandbox::Write(sandbox.root / "sub" / name, "x");
    const Poco::Path root(sandbox.root.string());
    // Two files at the top and three in "sub" make 5; asking for folders adds "sub" itself and
    // makes 6.
    EXPECT_EQ(FileUtil::CountFilesInPath(root, false), 5);
    EXPECT_EQ(FileUtil::CountFilesInPath(root, true), 6);

    // A deeper folder, a dangling link and a link to a folder add nothing more.
    Sandbox::Write(sandbox.root / "sub" / "deeper" / "f.bin", "x");
    fs::create_symlink(sandbox.root / "missing", sandbox.root / "dangling");
    fs::create_directory_symlink(sandbox.outside, sandbox.root / "sub" / "toOutside");
    // f.bin brings the files to 6. "deeper" is not a top folder, so the second count rises by that
    // one file only, to 7.
    EXPECT_EQ(FileUtil::CountFilesInPath(root, false), 6);
    EXPECT_EQ(FileUtil::CountFilesInPath(root, true), 7);

    // A missing path counts as empty and is not reported as an error.
    EXPECT_EQ(FileUtil::CountFilesInPath(Poco::Path((sandbox.root / "missing").string()), true), 0);
}
} // namespace
} // namespace Orvane

namespace Orvane
{
namespace
{
using FileTest::Sandbox;
namespace fs = std::filesystem;

TEST(BinaryFileRead, OpensRegularFilesOnlyAndTakesTheirSize)
{
    Sandbox sandbox;
    Sandbox::Write(sandbox.root / "file.bin", "0123456789");
    fs::create_directories(sandbox.root / "folder");
    // Opening a pipe nobody writes to can wait forever, so a refusal must come without such an
    // open.
    ASSERT_EQ(::mkfifo((sandbox.root / "pipe").c_str(), 0600), 0);

    BinaryFileRead file;
    for(const char* name : {"folder", "pipe", "missing"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(file.Open((sandbox.root / name).c_str()));
        EXPECT_EQ(file.GetSize(), 0u);
    }
    // Reuses the object that has just failed three times.
    ASSERT_TRUE(file.Open((sandbox.root / "file.bin").c_str()));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.Tell(), 0u);
    file.Close();
    // Close resets the size too, so the old 10 cannot be taken for that of an open file.
    EXPECT_EQ(file.GetSize(), 0u);
    char byte;
    EXPECT_FALSE(file.Read(&byte, 1));
}

TEST(BinaryFileRead, ReadsSucceedOnlyWhenEveryByteCame)
{
    Sandbox sandbox;
    Sandbox::Write(sandbox.root / "file.bin", "0123456789");
    BinaryFileRead file;
    ASSERT_TRUE(file.Open((sandbox.root / "file.bin").c_str()));

    char bytes[8] = {};
    // Offset 3 and four bytes end at 7; the relative step then gives 8, from where four bytes
    // would need a file of 12.
    ASSERT_TRUE(file.Seek(3, DataStreamReadBase::FromStart));
    ASSERT_TRUE(file.Read(bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "3456");
    EXPECT_EQ(file.Tell(), 7u);
    ASSERT_TRUE(file.Seek(1, DataStreamReadBase::FromCurrent));
    EXPECT_FALSE(file.Read(bytes, 4)); // only 2 bytes remain

    std::string whole = "stale";
    // Succeeds after the failed read and returns all ten bytes, so neither the failure nor the
    // position carries over.
    EXPECT_TRUE(file.ReadEntireFile(whole));
    EXPECT_EQ(whole, "0123456789");
}

TEST(BinaryFileRead, FailedOpensAreRetriedWhileTheErrorHandlerAsks)
{
    Sandbox sandbox;
    const fs::path path = sandbox.root / "late.bin";

    // Makes the file on the second request, so the third attempt opens it.
    class CreateOnSecondAsk : public BinaryFileRead::ErrorHandler
    {
    public:
        explicit CreateOnSecondAsk(fs::path p) : path(std::move(p)) {}
        bool BinaryFileReadShouldRetryOpen(BinaryFileRead*, const char* asked) override
        {
            // The handler is given the path exactly as it was passed to Open.
            EXPECT_EQ(std::string(asked), path.string());
            // Creating the file inside the callback places it between two attempts, which needs no
            // thread or timing.
            if(++asks == 2)
                Sandbox::Write(path, "late");
            return asks <= 2;
        }
        fs::path path;
        int asks = 0;
    } handler(path);

    BinaryFileRead::ErrorHandler* const builtIn = BinaryFileRead::mErrorHandler;
    BinaryFileRead file;
    EXPECT_FALSE(file.Open(path.c_str())); // the built-in handler never retries

    BinaryFileRead::mErrorHandler = &handler;
    const bool opened = file.Open(path.c_str());
    // Restored before any check, so that later opens do not reach a destroyed local handler.
    BinaryFileRead::mErrorHandler = builtIn;
    EXPECT_TRUE(opened);
    EXPECT_EQ(handler.asks, 2);
    EXPECT_EQ(file.GetSize(), 4u);
}
} // namespace
} // namespace Orvane

namespace Orvane
{
namespace
{
using FileTest::Sandbox;
namespace fs = std::filesystem;

TEST(BinaryFileWrite, KeepsOrEmptiesAnExistingFileAsAsked)
{
    Sandbox sandbox;
    const fs::path path = sandbox.root / "file.bin";
    Sandbox::Write(path, "abcdefgh");

    BinaryFileWrite file;
    ASSERT_TRUE(file.Open(path.c_str(), false));
    // Bytes 2 and 3 are overwritten and the position ends at 4, while the rest of the file keeps
    // its length and content.
    ASSERT_TRUE(file.Seek(2, DataStreamWriteBase::FromStart));
    ASSERT_TRUE(file.Write("XY", 2));
    EXPECT_EQ(file.Tell(), 4);
    file.Close();
    EXPECT_EQ(Sandbox::Read(path), "abXYefgh");

    // Here true empties the file first; otherwise "new" would be followed by the old "Yefgh".
    ASSERT_TRUE(file.Open(path.c_str(), true));
    ASSERT_TRUE(file.Write("new", 3));
    file.Close();
    EXPECT_EQ(Sandbox::Read(path), "new");
    EXPECT_EQ(file.Tell(), -1);
}

TEST(BinaryFileWrite, OpensNothingButRegularFiles)
{
    Sandbox sandbox;
    fs::create_directories(sandbox.root / "folder");
    BinaryFileWrite file;
    // Asking to empty the target does not touch a folder of that name.
    EXPECT_FALSE(file.Open((sandbox.root / "folder").c_str(), true));
    EXPECT_FALSE(file.Open((sandbox.root / "missing" / "file.bin").c_str(), false));
    EXPECT_TRUE(fs::is_directory(sandbox.root / "folder"));
    // Writing after failed opens returns false.
    EXPECT_FALSE(file.Write("x", 1));
}
} // namespace
} // namespace Orvane

namespace Orvane
{
namespace
{
TEST(ProtobufUnknownField, FindsTheFirstAcceptedUnknownFieldInStoredOrder)
{
    VelkProtocolMessage::PayloadInfo known;
    known.set_type("Scale");
    // The filter accepts every number, so -1 here means that a message with only known fields
    // offers it nothing.
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(known, [](int) { return true; }), -1);

    // Known field 2, then unknown varint fields 9 and 5 in that order.
    const std::string bytes("\x10\x01\x48\x02\x28\x03", 6);
    VelkProtocolMessage::PayloadInfo parsed;
    // A varint field's tag byte is its number times 8, so 9 gives 0x48 and 5 gives 0x28. Parsing
    // succeeds because protobuf keeps unknown fields aside instead of rejecting them.
    ASSERT_TRUE(parsed.ParseFromString(bytes));
    // Field 9 wins over the smaller 5 because it came first in the bytes. A filter that rejects 9
    // moves the search on to 5.
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, [](int) { return true; }), 9);
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, [](int number) { return number < 8; }), 5);
    // Field 2 is present but known, so the filter is not offered it.
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, [](int number) { return number == 2; }), -1);
    // A null filter accepts nothing, which differs from one that accepts everything.
    EXPECT_EQ(ProtobufUnknownField::FindFirstUnknownFieldNumber(parsed, nullptr), -1);
}
} // namespace
} // namespace Orvane
