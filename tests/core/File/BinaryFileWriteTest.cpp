/*
 * Tests BinaryFileWrite on sandbox files: the second argument of Open decides whether old content
 * is emptied, and writes land at the current position until Close.
 */
#include "File/BinaryFileWrite.h"

#include "FileTestSupport.h"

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
    // With false the old bytes stay, so writing two at position 2 replaces only "cd".
    ASSERT_TRUE(file.Open(path.c_str(), false));
    ASSERT_TRUE(file.Seek(2, DataStreamWriteBase::FromStart));
    ASSERT_TRUE(file.Write("XY", 2));
    EXPECT_EQ(file.Tell(), 4);
    file.Close();
    EXPECT_EQ(Sandbox::Read(path), "abXYefgh");

    ASSERT_TRUE(file.Open(path.c_str(), true));
    ASSERT_TRUE(file.Write("new", 3));
    file.Close();
    EXPECT_EQ(Sandbox::Read(path), "new");
    // A closed writer reports -1, which cannot be mistaken for position 0.
    EXPECT_EQ(file.Tell(), -1);
}

TEST(BinaryFileWrite, OpensNothingButRegularFiles)
{
    Sandbox sandbox;
    fs::create_directories(sandbox.root / "folder");
    BinaryFileWrite file;
    EXPECT_FALSE(file.Open((sandbox.root / "folder").c_str(), true));
    // Open does not create the missing parent folder.
    EXPECT_FALSE(file.Open((sandbox.root / "missing" / "file.bin").c_str(), false));
    EXPECT_TRUE(fs::is_directory(sandbox.root / "folder"));
    EXPECT_FALSE(file.Write("x", 1));
}
} // namespace
} // namespace Orvane
