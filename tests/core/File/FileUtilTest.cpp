/*
 * Checks how FileUtil counts what lies below a folder: it builds a small tree in a Sandbox,
 * compares the counts with the flag off and on, then adds a deeper folder and links, and last asks
 * for a missing folder.
 */
#include "File/FileUtil.h"

#include "FileTestSupport.h"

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
    EXPECT_EQ(FileUtil::CountFilesInPath(root, false), 5);
    // Five files plus the folder "sub".
    EXPECT_EQ(FileUtil::CountFilesInPath(root, true), 6);

    // A deeper folder, a dangling link and a link to a folder add nothing more.
    Sandbox::Write(sandbox.root / "sub" / "deeper" / "f.bin", "x");
    fs::create_symlink(sandbox.root / "missing", sandbox.root / "dangling");
    fs::create_directory_symlink(sandbox.outside, sandbox.root / "sub" / "toOutside");
    // Following "toOutside" would also count keep.txt and give 7.
    EXPECT_EQ(FileUtil::CountFilesInPath(root, false), 6);
    // Six files plus "sub"; "deeper" is not at the top level.
    EXPECT_EQ(FileUtil::CountFilesInPath(root, true), 7);

    EXPECT_EQ(FileUtil::CountFilesInPath(Poco::Path((sandbox.root / "missing").string()), true), 0);
}
} // namespace
} // namespace Orvane
