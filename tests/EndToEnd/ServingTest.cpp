// The engine instrument serves as an instrument does: one client's long request leaves the other clients answered
// and the pings going on, and its file store leaves the library's own files alone.
#include "API/Message/FileSystemMessages.rpcz.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"
#include "Storage/StorableObjectBase.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>

namespace EndToEnd
{
namespace
{
namespace fs = std::filesystem;
using Orvane::SoundLibrary;
using Orvane::SoundLibraryBase;

class ServingTest : public EndToEndTest
{
};

// The import runs on a second thread and stops inside the library's hook; this thread then works
// as the other client, counts pings and lets the import go. The hook has to be set before the
// import starts, and the import let go before its result is asked for, or get() would wait for
// good.
TEST_F(ServingTest, ALongRequestOfOneClientLeavesTheOthersAnsweredAndThePingsGoingOn)
{
    Orvane::Client other;
    ClientTest::UseShortTiming(other);
    ASSERT_EQ(ClientTest::ConnectAnswered(other, instrument.Host(), instrument.Port()), Orvane::Client::Connected);
    // Made before the import, so that one and the same view shows 0 results while the import is
    // held and 1 once it has ended.
    std::unique_ptr<Orvane::SoundDatabaseViewBase> view = other.GetSoundLibrary()->CreateView();

    // This client's import is held inside its run, its file staged, until the others have been answered and the
    // instrument has sent more pings than a client's silence limit allows for.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false;
    bool released = false;
    Library(
        [&](SoundLibrary& library)
        {
            // The hook takes the test's locals by reference and stays in the library after this
            // call, so it is taken out again at the end of the test, before those locals go.
            library.SetImportStepHook(
                [&](SoundLibrary::ImportStep step)
                {
                    if(step != SoundLibrary::ImportStep::Staged)
                        return;
                    std::unique_lock<std::mutex> lock(mutex);
                    held = true;
                    changed.notify_all();
                    // Waiting gives the mutex back, which lets the test thread read held and set
                    // released; the predicate sends a wake-up that comes too early back to sleep.
                    changed.wait(lock, [&] { return released; });
                });
            return 0;
        });
    VelkProtocolMessage::ObjectInfo info;
    info.set_name("Held");
    VelkProtocolMessage::SoundDatabase::Instrument payload;
    payload.set_main_category("Keys");
    const std::string source = (folder.path / "Upload" / "held.program").string();
    ASSERT_TRUE(Orvane::StorableObjectBase::WriteToFileStatic(source, payload, "Program", 0, &info, true));
    // ImportFile() is not back before the import is over, so it needs a thread of its own;
    // std::launch::async starts it now rather than at get().
    std::future<bool> imported =
        std::async(std::launch::async,
                   [&]
                   {
                       SoundLibraryBase::ImportOption option;
                       option.path = Poco::Path(source);
                       SoundLibraryBase::ImportResult result;
                       return client.GetSoundLibrary()->ImportFile(option, result) && result.num_records_imported == 1;
                   });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is looked at before the first wait, so a hook that ran earlier than this
        // line is not missed; the time limit keeps this wait from being endless.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held; }));
    }

    // The other client is answered meanwhile, by the engine's objects and by the library.
    const int pingsBefore = instrument.PingsSent();
    const boost::intrusive_ptr<Orvane::Object> level = other.GetObjectFromDirectory("|Output|Level");
    const int counted = view->CountResults();
    // Pings every 100 ms: eight of them span more than the three polls of 200 ms after which a client that heard
    // nothing leaves.
    const bool pingedOnAndOn = Eventually([&] { return instrument.PingsSent() >= pingsBefore + 8; });
    bool stillHeld = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        stillHeld = !released;
        // Set under the mutex: otherwise the hook could read false, miss the notification and
        // sleep on.
        released = true;
        changed.notify_all();
    }
    EXPECT_TRUE(stillHeld);
    EXPECT_TRUE(level) << "the other client was not answered while the import ran";
    EXPECT_EQ(counted, 0);
    EXPECT_TRUE(pingedOnAndOn) << "the pings stopped while the import ran";
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(other.IsConnected());

    // get() waits for the import to end, so the count after it cannot be taken too early.
    EXPECT_TRUE(imported.get()) << "the long import's client did not hear of its success";
    EXPECT_EQ(view->CountResults(), 1);
    Library(
        [](SoundLibrary& library)
        {
            library.SetImportStepHook(nullptr);
            return 0;
        });
    view.reset();
}

// Each refused path is checked twice, by the result of the write and by what is on disk
// afterwards. The write beside the library's folder at the end has to succeed, or a store that
// refused everything would pass too.
TEST_F(ServingTest, TheFileStoreRefusesWritesIntoTheLibrarysOwnFolderAndNamesHoldingNul)
{
    const fs::path internal = folder.path / EngineInstrument::EngineInstrument::kInternalFolder;
    const fs::path database = internal / "SoundDatabase.db";
    const fs::path lock = internal / SoundLibrary::WriteLockFileName;
    ASSERT_TRUE(fs::exists(database));
    const std::string databaseBytes = Orvane::DatabaseTest::FileBytes(database.string());
    // The length is given because a literal read up to its first NUL would make an empty string,
    // and the case below would then hold no NUL at all.
    const std::string nul("\0", 1);

    struct WriteCase
    {
        const char* name;
        std::string path;
        fs::path untouched; // what must not be there afterwards, or keep its bytes
    };
    // In the last case untouched is the path up to the NUL: code that took the name as a C string
    // would create "cut" and drop "tail".
    const WriteCase refused[] = {
        {"the database", database.string(), database},
        {"the lock file", lock.string(), lock},
        {"a new file in the library's sound folder", (internal / "SoundLibrary" / "new.program").string(),
         internal / "SoundLibrary" / "new.program"},
        {"the folder itself", internal.string(), internal / "x"},
        {"the folder by a relative path", "Internal/x.bin", internal / "x.bin"},
        {"a name holding NUL", (folder.path / "Upload" / "cut").string() + nul + "tail",
         folder.path / "Upload" / "cut"},
    };
    // The lock file may or may not be there at this point, so it is compared with its state before
    // the writes; the database has to keep its bytes, and the other paths have to stay absent.
    const bool lockExisted = fs::exists(lock);
    for(const WriteCase& c : refused)
    {
        SCOPED_TRACE(c.name);
        VelkProtocolMessage::WriteFileRequest request;
        request.set_file_path(c.path);
        request.set_buffer("overwritten");
        VelkProtocolMessage::WriteFileResponse response;
        client.GetFileSystemService()->WriteFile(request, &response, client.GetRpcDeadline());
        EXPECT_EQ(response.result(), VelkProtocolMessage::RESULT_WRONG_PARAMETER);
        if(c.untouched == database)
            EXPECT_TRUE(Orvane::DatabaseTest::FileBytes(database.string()) == databaseBytes) << "overwritten";
        else if(c.untouched == lock)
            EXPECT_EQ(fs::exists(lock), lockExisted);
        else
            EXPECT_FALSE(fs::exists(c.untouched));
    }

    VelkProtocolMessage::DeleteFileRequest remove;
    remove.set_file_path(database.string());
    VelkProtocolMessage::DeleteFileResponse removed;
    client.GetFileSystemService()->DeleteFile(remove, &removed, client.GetRpcDeadline());
    EXPECT_EQ(removed.result(), VelkProtocolMessage::RESULT_WRONG_PARAMETER);
    EXPECT_TRUE(fs::exists(database));

    // Beside the library's folder the store takes what it is sent.
    VelkProtocolMessage::WriteFileRequest request;
    request.set_file_path((folder.path / "Upload" / "taken.bin").string());
    request.set_buffer("taken");
    VelkProtocolMessage::WriteFileResponse response;
    client.GetFileSystemService()->WriteFile(request, &response, client.GetRpcDeadline());
    EXPECT_EQ(response.result(), VelkProtocolMessage::RESULT_OK);
    EXPECT_EQ(Orvane::DatabaseTest::FileBytes((folder.path / "Upload" / "taken.bin").string()), "taken");
}
} // namespace
} // namespace EndToEnd
