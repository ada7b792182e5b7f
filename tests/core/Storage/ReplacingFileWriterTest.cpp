/*
 * Checks, on real files in a temporary folder, that a save is written to a temporary file beside
 * the target and takes the target's place only on commit. A test opens a writer on a path, writes
 * through its output, and then commits or lets the writer go out of scope. Results are judged from
 * outside, by the target's bytes and mode and by the names in the folder, so a temporary file left
 * behind shows up as an extra name.
 */
#include "Storage/ReplacingFileWriter.h"

#include "StorableTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>

using namespace Orvane;
using namespace Orvane::StorageTest;

namespace
{
// The mask drops the file type from st_mode and keeps the permission bits, so the result compares
// directly with an octal mode.
mode_t ModeOf(const std::string& path)
{
    struct stat status;
    EXPECT_EQ(::stat(path.c_str(), &status), 0);
    return status.st_mode & 07777;
}
} // namespace

TEST(ReplacingFileWriter, CommitReplacesTheFileAndKeepsItsPermissions)
{
    TempFolder folder;
    const std::string path = folder.File("target");
    WriteWholeFile(path, "old contents that are longer");
    // An unlikely mode for a new file: 0666 becomes 0604 only under a mask such as 062, so finding
    // it after the commit shows that it was carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);

    ReplacingFileWriter writer(path);
    ASSERT_TRUE(writer.Open(false));
    // Shorter than the old contents, so overwriting in place would leave a visible tail.
    writer.GetOutput().WriteRaw("new", 3);
    EXPECT_EQ(ReadWholeFile(path), "old contents that are longer"); // untouched until the commit
    ASSERT_TRUE(writer.Commit());

    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_EQ(ModeOf(path), 0604u);
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});
}

TEST(ReplacingFileWriter, NewFileGetsTheUsualPermissionsAndFoldersOnlyWhenAsked)
{
    TempFolder folder;
    const std::string path = folder.File("a/b/new");
    ReplacingFileWriter withoutFolders(path);
    EXPECT_FALSE(withoutFolders.Open(false));
    // A commit after a failed open has to fail too, without creating anything.
    EXPECT_FALSE(withoutFolders.Commit());
    EXPECT_FALSE(std::filesystem::exists(folder.File("a")));

    // The mask belongs to the whole process, so the previous one is kept to be put back. With 027,
    // a new file's 0666 becomes 0640.
    const mode_t mask = ::umask(027);
    {
        ReplacingFileWriter writer(path);
        ASSERT_TRUE(writer.Open(true));
        writer.GetOutput().WriteRaw("x", 1);
        EXPECT_TRUE(writer.Commit());
    }
    ::umask(mask);
    EXPECT_EQ(ReadWholeFile(path), "x");
    EXPECT_EQ(ModeOf(path), 0640u);
}

TEST(ReplacingFileWriter, AbandonedOrFailedWriteLeavesTheOldFileAndNoTemporaryFile)
{
    TempFolder folder;
    const std::string path = folder.File("target");
    WriteWholeFile(path, "old");
    {
        // The end of this block destroys the writer without a commit, and that has to remove the
        // temporary file.
        ReplacingFileWriter abandoned(path);
        ASSERT_TRUE(abandoned.Open(false));
        abandoned.GetOutput().WriteRaw("never committed", 15);
        EXPECT_EQ(FolderEntries(folder.path).size(), 2u); // the target and the temporary file
    }
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});

    {
        // Declared before the writer, so the cap still holds while the writer is destroyed. The
        // 1000 bytes below cannot fit in 100.
        FileSizeLimit limit(100);
        ReplacingFileWriter failing(path);
        ASSERT_TRUE(failing.Open(false));
        failing.GetOutput().WriteRaw(std::string(1000, 'x').data(), 1000);
        EXPECT_FALSE(failing.Commit());
    }
    EXPECT_EQ(ReadWholeFile(path), "old");
    EXPECT_EQ(FolderEntries(folder.path), std::vector<std::string>{"target"});
}

TEST(ReplacingFileWriter, SymbolicLinkStaysAndItsFileIsReplaced)
{
    TempFolder folder;
    std::filesystem::create_directory(folder.File("real"));
    const std::string file = folder.File("real/file");
    WriteWholeFile(file, "old");
    const std::string link = folder.File("link");
    // A relative link target is resolved from the link's own folder, not from the working
    // directory.
    std::filesystem::create_symlink("real/file", link);

    ReplacingFileWriter writer(link);
    ASSERT_TRUE(writer.Open(false));
    writer.GetOutput().WriteRaw("new", 3);
    ASSERT_TRUE(writer.Commit());

    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadWholeFile(file), "new");
    EXPECT_EQ(FolderEntries(folder.File("real")), std::vector<std::string>{"file"});
}

TEST(ReplacingFileWriter, ASaveRemovesOnlyItsOwnStaleTemporaryFiles)
{
    TempFolder folder;
    const std::string path = folder.File("My Bank.velkbank");
    WriteWholeFile(path, "old");
    const auto make = [&](const std::string& name, int ageSeconds)
    {
        const std::string file = folder.File(name);
        WriteWholeFile(file, "left by a killed save");
        const timespec times[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        return file;
    };
    const std::string stale = make(".My Bank.velkbank.tmp-4242-0-123456", 7200);
    const std::string fresh = make(".My Bank.velkbank.tmp-4242-1-654321", 60);
    // It begins just like this target's own temporary names, so matching on the prefix alone would
    // delete it.
    const std::string otherTarget = make(".My Bank.velkbank.tmp-1.tmp-4242-2-1", 7200); // of "My Bank.velkbank.tmp-1"
    const std::string notOurs = make(".My Bank.velkbank.tmp-old", 7200);
    const std::string otherUser = make(".My Bank.velkbank.tmp-4242-3-99", 7200);
    const bool canChangeOwner = ::chown(otherUser.c_str(), 65534, 65534) == 0; // as root only

    ReplacingFileWriter writer(path);
    ASSERT_TRUE(writer.Open(false));
    writer.GetOutput().WriteRaw("new", 3);
    ASSERT_TRUE(writer.Commit());

    EXPECT_EQ(ReadWholeFile(path), "new");
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_TRUE(std::filesystem::exists(fresh)); // perhaps a save still under way
    EXPECT_TRUE(std::filesystem::exists(otherTarget));
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    // If the owner could be changed, the file belongs to another user and has to stay. Otherwise
    // it is still ours and two hours old, so it is removed like the stale one.
    EXPECT_EQ(std::filesystem::exists(otherUser), canChangeOwner);
}
