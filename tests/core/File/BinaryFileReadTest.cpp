/*
 * Tests BinaryFileRead on real files in a temporary sandbox: which paths it opens, how size and
 * position follow seeks and reads, and how a failed open is retried. A file has to be open before
 * a read can succeed, and the retry decision comes from an error handler shared by the whole
 * class.
 */
#include "File/BinaryFileRead.h"

#include "FileTestSupport.h"

#include <sys/stat.h>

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
    // A pipe without a writer can block a plain open for reading, so a reader that did not refuse
    // it might hang here.
    ASSERT_EQ(::mkfifo((sandbox.root / "pipe").c_str(), 0600), 0);

    BinaryFileRead file;
    for(const char* name : {"folder", "pipe", "missing"})
    {
        SCOPED_TRACE(name);
        EXPECT_FALSE(file.Open((sandbox.root / name).c_str()));
        EXPECT_EQ(file.GetSize(), 0u);
    }
    // The same object opens a file after three failures, so a failed open leaves it usable.
    ASSERT_TRUE(file.Open((sandbox.root / "file.bin").c_str()));
    EXPECT_EQ(file.GetSize(), 10u);
    EXPECT_EQ(file.Tell(), 0u);
    file.Close();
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
    ASSERT_TRUE(file.Seek(3, DataStreamReadBase::FromStart));
    ASSERT_TRUE(file.Read(bytes, 4));
    EXPECT_EQ(std::string(bytes, 4), "3456");
    EXPECT_EQ(file.Tell(), 7u);
    // The read ended at 7, so one step forward leaves the position at 8 of 10.
    ASSERT_TRUE(file.Seek(1, DataStreamReadBase::FromCurrent));
    EXPECT_FALSE(file.Read(bytes, 4)); // only 2 bytes remain

    // ReadEntireFile starts from the beginning whatever the position, even after a failed read,
    // and replaces what the string held.
    std::string whole = "stale";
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
            EXPECT_EQ(std::string(asked), path.string());
            if(++asks == 2)
                Sandbox::Write(path, "late");
            // True for the first two requests only, which bounds the retries: attempts one and two
            // fail, the file appears during the second request, and attempt three succeeds.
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
    // Put back before the checks, because the handler is a local object and the static pointer
    // would outlive it.
    BinaryFileRead::mErrorHandler = builtIn;
    EXPECT_TRUE(opened);
    EXPECT_EQ(handler.asks, 2);
    EXPECT_EQ(file.GetSize(), 4u);
}
} // namespace
} // namespace Orvane
