/*
 * Exercises the static file helpers of the sound library (checksum, copy, write, move,
 * synchronize, path test) on real files in a temporary root, and compares results, progress and
 * leftovers with fixed expectations. Test data comes from a repeatable byte pattern, and a
 * listener attached to the context turns progress callbacks into lists that a test can compare.
 * That listener also probes the context lock from another thread at the events it records, so the
 * tests check locking along with the numbers. A listener on an outer progress item has to be added
 * and removed by the test itself. Targets are removed between cases, because the helpers refuse a
 * target that already exists.
 */
#include "Engine/SharedRecursiveMutex.h"
#include "File/SystemUtil.h"
#include "Object/Context.h"
#include "Progress/GlobalProgressObject.h"
#include "Progress/ProgressItem.h"

#include "core/Database/SoundLibraryTestSupport.h"
#include "core/Storage/StorableTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;
namespace transferFs = std::filesystem;

// The bytes depend on their position, so a lost, repeated or swapped chunk changes the content.
// The i / 7 term stretches the period from 256 to 1792 bytes; a chunk of 131072 bytes is 73
// periods and 256 bytes, so neighbouring chunks do not look alike. Byte 7, for example, is 917 + 1
// = 918, which the mask cuts to 150.
std::string TransferBytes(size_t size)
{
    std::string bytes(size, '\0');
    for(size_t i = 0; i < size; ++i)
        bytes[i] = (char) ((i * 131 + i / 7) & 0xFF);
    return bytes;
}

// Replaces what the file held, but makes no folders: the parent must exist. The stream closes on
// return, so the bytes are visible to the helper under test that runs next.
void WriteTransferFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), (std::streamsize) bytes.size());
}

// A file that cannot be opened reads as an empty string, so a test that expects empty content has
// to check separately that the file exists.
std::string ReadTransferFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses lstat, so a symbolic link is described itself and not its target. The structure starts
// zeroed, which gives a failed call defined values to compare after the expectation has reported
// it.
struct stat StatusOf(const std::string& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

// Writes the high half of a byte first, the usual order of a printed digest: 0xd4 becomes "d4".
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
    // The try runs on a thread of its own because a recursive lock would let its current holder
    // take it again and look free. The thread that gets the lock also releases it, and get() waits
    // for the answer, so the probe leaves the lock as it found it.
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

/** Records the progress items of a context (created with their total, each advance in units, deleted) and the
    advances of an outer item, noting any event that happens without the context lock. */
class ProgressRecorder : public Orvane::Object::Listener
{
public:
    // Registers for the context's progress items until destruction, so the context must outlive
    // the recorder. The outer item is not covered by this: the test sets the pointer and adds the
    // listener itself.
    explicit ProgressRecorder(Orvane::Context& observed) : context(observed)
    {
        context.GetGlobalProgressObject().AddListener(this);
    }
    ~ProgressRecorder() override { context.GetGlobalProgressObject().RemoveListener(this); }

    // The text joins name and total, for example "created Copying file 300000". Listening to the
    // new item from here on is what brings its advances to ObjectValueChanged; no removal is
    // needed in this class, as the transfer deletes the item when it ends.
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
    // Turns running values into differences: 131072, 262144, 300000 become the steps 131072,
    // 131072, 37856. An object that is not the outer item counts as the transfer's own. The last
    // own value is not reset when another item appears, so the own steps hold for one transfer per
    // recorder.
    void ObjectValueChanged(Orvane::Object* object, Orvane::Object::ChangeType) override
    {
        auto* item = static_cast<Orvane::ProgressItem*>(object);
        int& last = object == outer ? lastOuter : lastOwn;
        (object == outer ? outerSteps : ownSteps).push_back(item->GetCurrentProgressValue() - last);
        last = item->GetCurrentProgressValue();
        NoteLock(); // the outer item has no context of its own: only the transfer's lock covers it
    }

    // Counts instead of failing on the spot, so that a test can state the expected zero once after
    // the transfer. It must run inside the callback, while the code that caused the event still
    // holds the lock.
    void NoteLock()
    {
        if(!ContextLockIsHeld(context))
            ++eventsWithoutLock;
    }

    Orvane::Context& context;
    // Not owned. While it is null, advances are recorded as the transfer's own.
    Orvane::ProgressItem* outer = nullptr;
    std::vector<std::string> events;
    std::vector<int> ownSteps, outerSteps;
    int lastOwn = 0, lastOuter = 0;
    int eventsWithoutLock = 0;
};

// GoogleTest builds a new fixture for each test, so progress items and lock state do not carry
// over from one test to the next.
class SoundLibraryFileTransferTest : public Orvane::DatabaseTest::SoundLibraryFixture
{
protected:
    std::string Path(const std::string& name) const { return (root.path / name).string(); }

    Orvane::Context context;
};

// Expected progress for a file of the given size. Empty lists mean that no progress item may
// appear at all.
struct TransferCase
{
    size_t size;
    std::vector<std::string> events; // of the checksum's own progress item
    std::vector<int> steps;          // its advances
};

TEST_F(SoundLibraryFileTransferTest, ChecksumsShowProgressFromTheThresholdInWholeChunks)
{
    // The threshold lies above 100000: that size shows nothing, one byte more shows an item.
    // Chunks are 131072 bytes, so 300000 splits into two full chunks and a rest of 300000 - 262144
    // = 37856.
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
        // Made anew for each case, so the lists and last values start empty. The buffer checksum
        // below takes no context, and the events can be put down to the file checksum alone.
        ProgressRecorder hashRecorder(context);
        SoundLibrary::MD5Hash fromFile, fromBuffer;
        EXPECT_TRUE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("file")), fromFile));
        SoundLibrary::CheckBufferMD5(bytes, fromBuffer);
        EXPECT_EQ(fromFile, fromBuffer);
        EXPECT_EQ(hashRecorder.events, c.events);
        EXPECT_EQ(hashRecorder.ownSteps, c.steps);
        EXPECT_EQ(hashRecorder.eventsWithoutLock, 0);
        // The lock must be free again after the call, also in the cases where it was taken for
        // progress.
        EXPECT_FALSE(ContextLockIsHeld(context));
    }
}

// Below the threshold a checksum does not take the context lock: it goes on while another thread holds it.
TEST_F(SoundLibraryFileTransferTest, SmallChecksumsRunWhileAnotherThreadHoldsTheContextLock)
{
    // 100000 is the largest size that still counts as below the threshold.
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
    // Without this wait the checksum could run before the holder has the lock, and the test would
    // pass without proving anything.
    locked.get_future().wait();
    SoundLibrary::MD5Hash hash;
    // A checksum that wanted the lock would block here for good, since the holder lets go only
    // after the next line: a regression shows as a hang, not as a failed expectation.
    EXPECT_TRUE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("file")), hash));
    release.set_value();
    holder.join();
}

// Comparing file and buffer checksums with each other would miss an error common to both, so these
// digests are fixed. The empty input also covers a file from which no chunk is read.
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

    // Filled with a recognizable pattern, so that a failed checksum that clears or partly writes
    // its result is noticed.
    SoundLibrary::MD5Hash kept;
    kept.digest.fill(0x5A);
    const SoundLibrary::MD5Hash before = kept;
    EXPECT_FALSE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("missing")), kept));
    EXPECT_EQ(kept, before);
}

// Expected progress of a copy or a write. The outer steps apply to the copy, as the write is given
// no outer item.
struct CopyCase
{
    size_t size;
    std::vector<std::string> events; // of the transfer's own progress item
    std::vector<int> steps;          // its advances
    std::vector<int> outerSteps;     // the outer item's advances, in KiB rounded up
};

// A copy and a write of a buffer make the target's missing folders, and show the same progress.
TEST_F(SoundLibraryFileTransferTest, CopiesAndWritesShowCopyingFileFromTheThresholdInChunksAndTheOuterProgressInKiB)
{
    // The outer item advances below the threshold too, and each chunk is rounded up by itself:
    // 100000 / 1024 = 97.7 gives 98, a full chunk gives 128, and 37856 / 1024 = 36.97 gives 37. An
    // empty file advances nothing.
    const CopyCase cases[] = {
        {0, {}, {}, {}},
        {100000, {}, {}, {98}},
        {100001, {"created Copying file 100001", "deleted"}, {100001}, {98}},
        {300000, {"created Copying file 300000", "deleted"}, {131072, 131072, 37856}, {128, 128, 37}},
    };
    for(const CopyCase& c : cases)
    {
        SCOPED_TRACE(c.size);
        // Removing the folders makes every case start without a target, which would be refused,
        // and without the parent folders, which the helpers have to make.
        transferFs::remove_all(Path("copies"));
        transferFs::remove_all(Path("written"));
        const std::string bytes = TransferBytes(c.size);
        WriteTransferFile(Path("source"), bytes);

        Orvane::ProgressItem outer("Import", 1000);
        ProgressRecorder copyRecorder(context);
        copyRecorder.outer = &outer;
        outer.AddListener(&copyRecorder);
        SoundLibrary::MD5Hash copied, expected;
        EXPECT_TRUE(SoundLibrary::CopyFileWithProgress(&context, Poco::Path(Path("copies/deeper/target")),
                                                       Poco::File(Path("source")), &outer, &copied));
        // Detached before either object goes out of scope. The recorder stays registered with the
        // context, though, so it also hears the write further down; its expectations therefore
        // have to come before that write.
        outer.RemoveListener(&copyRecorder);
        EXPECT_EQ(ReadTransferFile(Path("copies/deeper/target")), bytes);
        SoundLibrary::CheckBufferMD5(bytes, expected);
        EXPECT_EQ(copied, expected);
        EXPECT_EQ(copyRecorder.events, c.events);
        EXPECT_EQ(copyRecorder.ownSteps, c.steps);
        EXPECT_EQ(copyRecorder.outerSteps, c.outerSteps);
        EXPECT_EQ(copyRecorder.eventsWithoutLock, 0);

        ProgressRecorder writeRecorder(context);
        EXPECT_TRUE(SoundLibrary::WriteFileWithProgress(&context, Poco::Path(Path("written/deeper/file")), bytes));
        EXPECT_EQ(ReadTransferFile(Path("written/deeper/file")), bytes);
        // Needed for the empty case, where reading a missing file would give the same empty
        // string.
        EXPECT_TRUE(transferFs::is_regular_file(Path("written/deeper/file")));
        EXPECT_EQ(writeRecorder.events, c.events);
        EXPECT_EQ(writeRecorder.ownSteps, c.steps);
        EXPECT_EQ(writeRecorder.eventsWithoutLock, 0);
        EXPECT_FALSE(ContextLockIsHeld(context));
    }
}

// The copy keeps the read bits a new file gets and takes the source's write and execute bits; a written buffer
// takes none.
TEST_F(SoundLibraryFileTransferTest, TheCopyTakesTheSourcesWriteAndExecuteBits)
{
    // The expected mode is the read bits of a new file, 0444 under this mask, joined with the
    // source's write and execute bits. A source of 0600 adds 0200 and gives 0644; 0700 adds 0300
    // and gives 0744. For 0777 the added bits are 0333, so the mask does not cut what is taken
    // from the source.
    const std::pair<mode_t, mode_t> cases[] = {{0755, 0755}, {0444, 0444}, {0600, 0644}, {0700, 0744}, {0777, 0777}};
    // The mask belongs to the whole process. It is fixed so that the expected modes do not depend
    // on who runs the tests, and put back after the loop.
    const mode_t mask = ::umask(022);
    for(const auto& [sourceMode, targetMode] : cases)
    {
        SCOPED_TRACE(sourceMode);
        WriteTransferFile(Path("source"), "bytes");
        ASSERT_EQ(::chmod(Path("source").c_str(), sourceMode), 0);
        transferFs::remove(Path("target"));
        transferFs::remove(Path("written"));
        EXPECT_TRUE(SoundLibrary::CopyFileWithProgress(&context, Poco::Path(Path("target")), Poco::File(Path("source")),
                                                       nullptr));
        // The mask 07777 drops the file type and keeps the permission bits together with the
        // set-id and sticky bits.
        EXPECT_EQ(StatusOf(Path("target")).st_mode & 07777, targetMode);
        EXPECT_TRUE(SoundLibrary::WriteFileWithProgress(&context, Poco::Path(Path("written")), "bytes"));
        EXPECT_EQ(StatusOf(Path("written")).st_mode & 07777, 0644u);
    }
    ::umask(mask);
}

/** Truncates the source once the outer progress has advanced: the copy's next read comes short. */
class SourceTruncator : public Orvane::Object::Listener
{
public:
    explicit SourceTruncator(std::string sourcePath) : path(std::move(sourcePath)) {}
    void ObjectValueChanged(Orvane::Object*, Orvane::Object::ChangeType) override
    {
        // The flag keeps later advances from cutting again, and stays false when the cut failed,
        // which lets the test confirm that the situation really came about.
        if(!truncated)
            truncated = ::truncate(path.c_str(), 1000) == 0;
    }
    const std::string path;
    bool truncated = false;
};

// A failed transfer answers false and leaves nothing at its target; a file already there is never truncated or
// written through.
TEST_F(SoundLibraryFileTransferTest, FailedTransfersAnswerFalseAndLeaveNoFileAndNoExistingFileIsWrittenOver)
{
    // Three chunks, so a transfer can fail after part of the target has been written.
    const std::string bytes = TransferBytes(300000);
    WriteTransferFile(Path("source"), bytes);
    WriteTransferFile(Path("plain"), "");
    const std::string old = "the library's own file";
    WriteTransferFile(Path("existing"), old);
    ::mkfifo(Path("pipe").c_str(), 0644);
    const auto copy = [&](const std::string& target, const std::string& source) {
        return SoundLibrary::CopyFileWithProgress(&context, Poco::Path(Path(target)), Poco::File(Path(source)),
                                                  nullptr);
    };

    EXPECT_FALSE(copy("target", "missing"));
    // Opening a pipe for reading normally waits for a writer, and there is none here: the copy has
    // to turn the pipe away without such an open.
    EXPECT_FALSE(copy("target", "pipe")) << "a pipe would hold the copy";
    transferFs::create_directories(Path("folder"));
    EXPECT_FALSE(copy("target", "folder"));
    // The parent of this target is a regular file, so the missing folder cannot be made.
    EXPECT_FALSE(copy("plain/target", "source"));
    EXPECT_FALSE(SoundLibrary::WriteFileWithProgress(&context, Poco::Path(Path("plain/target")), "bytes"));
    EXPECT_FALSE(copy("existing", "source"));
    EXPECT_FALSE(copy("source", "source")) << "a file copied onto itself";
    // Checked at this point because the self-copy could have emptied the source, and because the
    // last block of this test shortens it on purpose.
    EXPECT_EQ(ReadTransferFile(Path("source")), bytes);
    EXPECT_FALSE(SoundLibrary::WriteFileWithProgress(&context, Poco::Path(Path("existing")), bytes));
    {
        // The limit falls inside the second chunk (131072 to 262144), so the first chunk is
        // already on disk when the write fails and the helper has a partial file to remove. The
        // braces end the limit before the next block.
        Orvane::StorageTest::FileSizeLimit limit(200000); // the disk fills up in the middle of the transfer
        EXPECT_FALSE(copy("target", "source"));
        EXPECT_FALSE(SoundLibrary::WriteFileWithProgress(&context, Poco::Path(Path("target")), bytes));
    }
    {
        // The outer item is what triggers the cut: its first advance comes after the first chunk,
        // and the source then ends at 1000, far before the next read position of 131072.
        Orvane::ProgressItem outer("Import", 1000);
        SourceTruncator truncator(Path("source"));
        outer.AddListener(&truncator);
        EXPECT_FALSE(SoundLibrary::CopyFileWithProgress(&context, Poco::Path(Path("target")),
                                                        Poco::File(Path("source")), &outer));
        outer.RemoveListener(&truncator);
        EXPECT_TRUE(truncator.truncated) << "the source was cut short after the first chunk";
    }
    // One check serves all the failures above that aimed at this name, since no later step removes
    // the file.
    EXPECT_FALSE(transferFs::exists(Path("target")));
    EXPECT_FALSE(transferFs::exists(Path("plain/target")));
    EXPECT_EQ(ReadTransferFile(Path("existing")), old);
    // Failed transfers must also take down their progress items, or a stale one would remain in
    // the context.
    EXPECT_EQ(context.GetGlobalProgressObject().GetNumChildObjects(), 0);
}

// A move is the system's rename (its folders made), never over a file there. A file with another name elsewhere is not
// moved: the library's file would keep that name.
TEST_F(SoundLibraryFileTransferTest, AMoveRenamesTheSourceUnlessItHasAnotherLinkOrTheTargetIsTaken)
{
    const std::string bytes = TransferBytes(1000);
    WriteTransferFile(Path("source"), bytes);
    // The inode number tells a rename from a copy: a copied file would get a new one.
    const ino_t inode = StatusOf(Path("source")).st_ino;
    EXPECT_TRUE(SoundLibrary::MoveFile(Poco::Path(Path("moved/deeper/target")), Poco::File(Path("source"))));
    EXPECT_EQ(StatusOf(Path("moved/deeper/target")).st_ino, inode);
    EXPECT_EQ(StatusOf(Path("moved/deeper/target")).st_nlink, 1u);
    EXPECT_FALSE(transferFs::exists(Path("source")));
    transferFs::rename(Path("moved/deeper/target"), Path("source"));

    // The source has two names: neither may be moved.
    transferFs::create_hard_link(Path("source"), Path("other name"));
    EXPECT_FALSE(SoundLibrary::MoveFile(Poco::Path(Path("again")), Poco::File(Path("source"))));
    EXPECT_FALSE(transferFs::exists(Path("again")));
    // Brings the link count back to one, so that the refusals below have their own causes and not
    // the second name.
    transferFs::remove(Path("other name"));

    WriteTransferFile(Path("existing"), "old");
    transferFs::create_symlink(Path("source"), Path("link"));
    transferFs::create_directories(Path("folder"));
    // One reason each: a target that is taken, a source that does not exist, a source that is a
    // symbolic link, and a source that is a folder.
    const std::pair<std::string, std::string> refused[] = {
        {"existing", "source"}, {"target", "missing"}, {"target", "link"}, {"target", "folder"}};
    for(const auto& [target, source] : refused)
    {
        SCOPED_TRACE(target + " from " + source);
        EXPECT_FALSE(SoundLibrary::MoveFile(Poco::Path(Path(target)), Poco::File(Path(source))));
    }
    EXPECT_EQ(ReadTransferFile(Path("existing")), "old");
    EXPECT_FALSE(transferFs::exists(Path("target")));
    // A move made by linking and unlinking could leave a second name behind after a refusal; the
    // count of one rules that out.
    EXPECT_EQ(StatusOf(Path("source")).st_nlink, 1u);
    EXPECT_EQ(ReadTransferFile(Path("source")), bytes);
}

TEST_F(SoundLibraryFileTransferTest, CopyOrMoveFileMovesCopiesOrKeepsTheFileInPlace)
{
    const std::string bytes = TransferBytes(200000);
    WriteTransferFile(Path("source"), bytes);
    Orvane::ProgressItem outer("Import", 1000);
    ProgressRecorder recorder(context);
    recorder.outer = &outer;
    outer.AddListener(&recorder);
    SoundLibraryBase::ImportOption option;
    option.context = &context;
    option.progress = &outer;

    // Keeping in place succeeds without touching the target path or showing progress.
    EXPECT_TRUE(SoundLibrary::CopyOrMoveFile(option, SoundLibrary::KeepInPlace, Poco::Path(Path("kept")),
                                             Poco::File(Path("source"))));
    EXPECT_FALSE(transferFs::exists(Path("kept")));
    EXPECT_TRUE(recorder.events.empty());

    EXPECT_TRUE(
        SoundLibrary::CopyOrMoveFile(option, SoundLibrary::Copy, Poco::Path(Path("copy")), Poco::File(Path("source"))));
    EXPECT_EQ(ReadTransferFile(Path("copy")), bytes);
    EXPECT_NE(StatusOf(Path("copy")).st_ino, StatusOf(Path("source")).st_ino);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"created Copying file 200000", "deleted"}));
    // The rest after one chunk is 200000 - 131072 = 68928 bytes, 67.3 KiB, rounded up to 68.
    EXPECT_EQ(recorder.outerSteps, (std::vector<int>{128, 68}));

    // The copy serves as the source of the move, so the original stays, and the same inode at the
    // new path proves the rename.
    const ino_t copied = StatusOf(Path("copy")).st_ino;
    EXPECT_TRUE(
        SoundLibrary::CopyOrMoveFile(option, SoundLibrary::Move, Poco::Path(Path("move")), Poco::File(Path("copy"))));
    EXPECT_EQ(StatusOf(Path("move")).st_ino, copied);
    EXPECT_FALSE(transferFs::exists(Path("copy")));
    EXPECT_EQ(recorder.events.size(), 2u) << "a move copies nothing";
    outer.RemoveListener(&recorder);
}

// A sparse file shows it without writing gigabytes.
TEST_F(SoundLibraryFileTransferTest, FilesOf2GiBOrMoreAreRefused)
{
    const int descriptor = ::open(Path("huge").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(descriptor, 0);
    // 1 << 31 is 2147483648, one more than a signed 32-bit integer holds. The cast comes before
    // the shift, so the shift is done in off_t and not in int.
    ASSERT_EQ(::ftruncate(descriptor, (off_t) 1 << 31), 0);
    ::close(descriptor);

    SoundLibrary::MD5Hash hash;
    const SoundLibrary::MD5Hash before = hash;
    EXPECT_FALSE(SoundLibrary::CheckMD5(&context, Poco::Path(Path("huge")), hash));
    EXPECT_EQ(hash, before);
    EXPECT_FALSE(
        SoundLibrary::CopyFileWithProgress(&context, Poco::Path(Path("copy")), Poco::File(Path("huge")), nullptr));
    EXPECT_FALSE(transferFs::exists(Path("copy")));
}

// The answer must follow where a path really leads, not how its text begins. "Internal2" shares
// the prefix but is outside, a link into the root is inside, and a link within the root that
// points out is outside. The final "x" does not exist, so paths of files still to be made must
// work too.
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
    // The observer captures nothing and reaches the local count through this static pointer, which
    // therefore has to be set before the observer is installed.
    static int* counter;
    counter = &flushes;
    Orvane::SystemUtil::sSynchronizeObserver = [] { ++*counter; };
    SoundLibrary::SynchronizeFileSystemWithProgress(&context);
    // Without a context the flush still happens but shows no progress, hence two flushes and a
    // single pair of events.
    SoundLibrary::SynchronizeFileSystemWithProgress(nullptr);
    // The observer is shared state that outlives this test; left in place, it would count through
    // a pointer to a local variable that is gone.
    Orvane::SystemUtil::sSynchronizeObserver = nullptr;
    EXPECT_EQ(flushes, 2);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"created Finalizing 1", "deleted"}));
    EXPECT_EQ(recorder.ownSteps, std::vector<int>{1});
    EXPECT_EQ(recorder.eventsWithoutLock, 0);
}
} // namespace
