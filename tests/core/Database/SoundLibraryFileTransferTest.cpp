#include "Engine/SharedRecursiveMutex.h"
#include "File/SystemUtil.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressObject.h"
#include "Progress/ProgressItem.h"

#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
namespace transferFs = std::filesystem;

std::string TransferBytes(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131 + i / 7) & 0xFF);
    return bytes;
}

void WriteTransferFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize) bytes.size());
}

std::string HexOf(const SoundLibrary::MD5Hash& hash)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for(const unsigned char byte : hash.digest)
        text += {digits[byte >> 4], digits[byte & 15]};
    return text;
}

// Whether another thread finds the context lock taken.
bool ContextLockIsHeld(Orvane::Context& context)
{
    return !std::async(std::launch::async,
                       [&]
                       {
                           if(!context.GetLock().try_lock())
                               return false;
                           context.GetLock().unlock();
                           return true;
                       })
                .get();
}

/** Records the progress items of a context (created with their total, each advance in units, deleted), noting any
    event that happens without the context lock. */
class ProgressRecorder : public Orvane::Object::Listener
{
public:
    explicit ProgressRecorder(Orvane::Context& observed) : context(observed)
    {
        context.GetGlobalProgressObject().AddListener(this);
    }
    ~ProgressRecorder() override { context.GetGlobalProgressObject().RemoveListener(this); }

    void ChildAdded(Orvane::Object* parent, int firstIndex, int) override
    {
        auto* item = static_cast<Orvane::ProgressItem*>(parent->GetMutableChildObject(firstIndex));
        events.push_back(std::string("created ") + item->GetName() + " " + std::to_string(item->GetTotal()));
        item->AddListener(this);
        NoteLock();
    }
    void ChildAboutToChange(Orvane::Object*, int, Orvane::Object*) override {}
    void ChildRemoved(Orvane::Object*, int, int) override
    {
        events.push_back("deleted");
        NoteLock();
    }
    void ObjectValueChanged(Orvane::Object* object, Orvane::Object::ChangeType) override
    {
        auto* item = static_cast<Orvane::ProgressItem*>(object);
        ownSteps.push_back(item->GetCurrentProgressValue() - lastOwn);
        lastOwn = item->GetCurrentProgressValue();
        NoteLock();
    }

    void NoteLock()
    {
        if(!ContextLockIsHeld(context))
            ++eventsWithoutLock;
    }

    Orvane::Context& context;
    std::vector<std::string> events;
    std::vector<int> ownSteps;
    int lastOwn = 0;
    int eventsWithoutLock = 0;
};

class SoundLibraryFileTransferTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    std::string Path(const std::string& name) const { return (root.path / name).string(); }

    Orvane::Context context;
};

struct TransferCase
{
    size_t size;
    std::vector<std::string> events; // of the checksum's own progress item
    std::vector<int> steps;          // its advances
};

TEST_F(SoundLibraryFileTransferTest, ChecksumsShowProgressFromTheThresholdInWholeChunks)
{
    const TransferCase cases[] = {
        {0, {}, {}},
        {100000, {}, {}},
        {100001, {"created Checking files 100001", "deleted"}, {100001}},
        {300000, {"created Checking files 300000", "deleted"}, {131072, 131072, 37856}},
    };
    for(const TransferCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        const std::string bytes = TransferBytes(c.size);
        WriteTransferFile(Path("file"), bytes);
        ProgressRecorder hashRecorder(context);
        SoundLibrary::MD5Hash fromFile, fromBuffer;
        EXPECT_TRUE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("file")), fromFile));
        SoundLibrary::CheckBufferMD5(bytes, fromBuffer);
        EXPECT_EQ(fromFile, fromBuffer);
        EXPECT_EQ(hashRecorder.events, c.events);
        EXPECT_EQ(hashRecorder.ownSteps, c.steps);
        EXPECT_EQ(hashRecorder.eventsWithoutLock, 0);
        EXPECT_FALSE(ContextLockIsHeld(context));
    }
}

// Below the threshold a checksum does not take the context lock: it goes on while another thread holds it.
TEST_F(SoundLibraryFileTransferTest, SmallChecksumsRunWhileAnotherThreadHoldsTheContextLock)
{
    WriteTransferFile(Path("file"), TransferBytes(100000));
    std::promise<void> release;
    std::promise<void> locked;
    std::thread holder(
        [&]
        {
            std::lock_guard<Orvane::SharedRecursiveMutex> lock(context.GetLock());
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();
    SoundLibrary::MD5Hash hash;
    EXPECT_TRUE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("file")), hash));
    release.set_value();
    holder.join();
}

TEST_F(SoundLibraryFileTransferTest, MD5MatchesTheKnownDigests)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
    };
    for(const auto& [bytes, digest] : cases)
    {
        SCOPED_TRACE(bytes);
        WriteTransferFile(Path("file"), bytes);
        SoundLibrary::MD5Hash fromFile, fromBuffer;
        EXPECT_TRUE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("file")), fromFile));
        SoundLibrary::CheckBufferMD5(bytes, fromBuffer);
        EXPECT_EQ(HexOf(fromFile), digest);
        EXPECT_EQ(HexOf(fromBuffer), digest);
    }

    SoundLibrary::MD5Hash kept;
    kept.digest.fill(0x5A);
    const SoundLibrary::MD5Hash before = kept;
    EXPECT_FALSE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("missing")), kept));
    EXPECT_EQ(kept, before);
}

// A sparse file shows it without writing gigabytes.
TEST_F(SoundLibraryFileTransferTest, FilesOf2GiBOrMoreAreRefused)
{
    const int descriptor = ::open(Path("huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(descriptor, 0);
    ASSERT_EQ(::ftruncate(descriptor, (off_t) 1 << 31), 0);
    ::close(descriptor);

    SoundLibrary::MD5Hash hash;
    const SoundLibrary::MD5Hash before = hash;
    EXPECT_FALSE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("huge")), hash));
    EXPECT_EQ(hash, before);
}

TEST_F(SoundLibraryFileTransferTest, OnlyTheInternalRootAndWhatLiesBelowItAreInside)
{
    const std::string base = root.path.string();
    transferFs::create_directories(base + "/Internal/deep");
    transferFs::create_directories(base + "/Internal2");
    transferFs::create_directories(base + "/outside");
    transferFs::create_directory_symlink(base + "/Internal", base + "/toInternal");
    transferFs::create_directory_symlink(base + "/outside", base + "/Internal/toOutside");

    const std::pair<std::string, bool> cases[] = {
        {base + "/Internal", true},
        {base + "/Internal/", true},
        {base + "/Internal/x", true},
        {base + "/Internal/deep/x", true},
        {base + "/./Internal/x", true},
        {base + "//Internal/x", true},
        {base + "/other/../Internal/x", true},
        {base + "/outside/../Internal/x", true},
        {base + "/toInternal/x", true},
        {base + "/Internal2", false},
        {base + "/Internal2/x", false},
        {base + "/Internal/../outside/x", false},
        {base + "/Internal/toOutside/x", false},
        {base + "/Interna", false},
        {base, false},
        {"/", false},
    };
    for(const auto& [path, inside] : cases)
    {
        SCOPED_TRACE(path);
        EXPECT_EQ(SoundLibrary::IsPathUnderFileSystem(Poco::Path(path)), inside);
    }
}

TEST_F(SoundLibraryFileTransferTest, SynchronizingShowsFinalizingUnderTheLock)
{
    ProgressRecorder recorder(context);
    int flushes = 0;
    static int* counter;
    counter = &flushes;
    Orvane::SystemUtil::sSynchronizeObserver = [] { ++*counter; };
    SoundLibrary::SynchronizeFileSystemWithProgress(&context);
    SoundLibrary::SynchronizeFileSystemWithProgress(nullptr);
    Orvane::SystemUtil::sSynchronizeObserver = nullptr;
    EXPECT_EQ(flushes, 2);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"created Finalizing 1", "deleted"}));
    EXPECT_EQ(recorder.ownSteps, std::vector<int>{1});
    EXPECT_EQ(recorder.eventsWithoutLock, 0);
}
} // namespace
