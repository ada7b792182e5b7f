// Every write of the library tells its listeners once its run has committed, and nothing when the run is undone.
#include "Database/SQLiteSession.h"
#include "Storage/StorableObjectBase.h"
#include "core/Database/SoundLibraryTestSupport.h"

#include <gtest/gtest.h>

#include <Poco/UUIDGenerator.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Orvane::RunTest
{
namespace Db = VelkProtocolMessage::SoundDatabase;

/** Notes each notification with what the library's reads (on their own connection, which sees only what has
    committed) and the writing connection show at that moment. */
class CommitCheckingListener : public SoundLibraryBase::Listener
{
public:
    // Keeps a reference to the library, because the notifications pass only the base class and the
    // check needs the writing connection.
    explicit CommitCheckingListener(SoundLibrary& library) : library(library) {}

    void SoundLibrarySoundAdded(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { Note("added", rows); }
    void SoundLibrarySoundChanged(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { Note("changed", rows); }
    void SoundLibrarySoundRemoved(SoundLibraryBase*, const SparseSet<int64_t>& rows) override { Note("removed", rows); }
    void SoundLibraryRefreshObjectInPool(SoundLibraryBase*, int64_t row) override
    {
        // Ranges are half open, so row 7 becomes {7, 8}; the single row can then be noted like the
        // sets of the other notifications.
        SparseSet<int64_t> rows;
        rows.AddRange({row, row + 1});
        Note("refresh", rows);
    }

    // The kind of each notification; and, for each, its rows and the names they read with then.
    std::vector<std::string> kinds;
    // The rows are kept with the names because a notification may concern rows the test does not
    // know in advance, such as those of an import.
    std::vector<std::pair<SparseSet<int64_t>, std::string>> namesRead;
    bool toldInsideATransaction = false;

    // The names of the rows, "-" for a row not there.
    static std::string NamesOf(SoundLibrary& library, const SparseSet<int64_t>& rows)
    {
        // For the range {5, 7}, with row 5 named "A" and row 6 gone, the result is "A;-;". The
        // separator keeps missing and neighbouring rows apart.
        std::string names;
        for(int k = 0; k < rows.GetNumRanges(); ++k)
            for(int64_t row = rows.GetRange(k).start; row < rows.GetRange(k).end; ++row)
            {
                SoundLibraryBase::Record record;
                names += (library.ReadRecord(row, record) ? record.info().name() : std::string("-")) + ";";
            }
        return names;
    }

private:
    // Reads the rows during the notification itself, which is the point of the check: a
    // notification sent before the commit would read the old state. The transaction flag is only
    // ever raised here, so one early notification is not hidden by later ones.
    void Note(const std::string& kind, const SparseSet<int64_t>& rows)
    {
        kinds.push_back(kind);
        toldInsideATransaction = toldInsideATransaction || library.GetDatabase()->GetSession()->IsInTransaction();
        namesRead.emplace_back(rows, NamesOf(library, rows));
    }

    SoundLibrary& library;
};

// Adds source files for imports to the importing fixture; the files lie in a folder of their own,
// apart from the library.
class SoundLibraryRunTest : public DatabaseTest::ImportingSoundLibraryFixture
{
protected:
    // The bytes of a stored program with the UUID and name.
    std::string StoredBytes(const Poco::UUID& uuid, const std::string& name)
    {
        // The object information carries the UUID and name by which an import knows the sound. The
        // file at the path is only a means to get the bytes, and later calls use the same path
        // again.
        VelkProtocolMessage::ObjectInfo info;
        info.set_uuid(BytesOf(uuid));
        info.set_name(name);
        Db::Instrument payload;
        payload.set_main_category("body");
        const std::string path = (source.path / "stored").string();
        EXPECT_TRUE(StorableObjectBase::WriteToFileStatic(path, payload, "Program", 0, &info, true));
        return DatabaseTest::FileBytes(path);
    }

    DatabaseTest::TemporaryFolder source;
};

// Runs each write twice, first with a hook that makes it fail before its commit and then without,
// and compares what the listener was told. The cases share one library and one sound, so their
// order matters: the deletion comes last.
TEST_F(SoundLibraryRunTest, EachWriteTellsOnceAfterItsCommitAndNothingWhenUndone)
{
    const Poco::UUID sound("5a5a0000-0000-4000-8000-000000000001");
    const std::string soundFile = (source.path / "sound").string();
    {
        const std::string bytes = StoredBytes(sound, "Sound");
        // The stream is a temporary, closed at the end of the statement, so the file is complete
        // before the import reads it.
        std::ofstream(soundFile, std::ios::binary) << bytes;
    }
    SoundLibraryBase::ImportResult setUp;
    ASSERT_TRUE(ImportFile(soundFile, setUp));
    // The sound is imported before the listener is added, so its notifications are not among those
    // checked.
    const int64_t row = RowOf(sound).id();
    ASSERT_NE(row, 0);
    SparseSet<int64_t> rows;
    rows.AddRange({row, row + 1});

    struct WriteCase
    {
        const char* name;
        std::function<bool()> write;    // true when the write answers success
        // Compared in order as well as in number: an edit of the name tells "changed" before
        // "refresh", an update of the object information the other way round.
        std::vector<std::string> kinds; // told once it commits
    };
    // UUIDs that the library does not hold yet, so these imports add new sounds and do not touch
    // the first one.
    const Poco::UUID buffered("5a5a0000-0000-4000-8000-000000000002");
    const Poco::UUID imported("5a5a0000-0000-4000-8000-000000000003");
    const std::string bufferBytes = StoredBytes(buffered, "Buffered");
    const std::string importedFile = (source.path / "imported").string();
    std::ofstream(importedFile, std::ios::binary) << StoredBytes(imported, "Imported");
    const WriteCase cases[] = {
        {"add a tag", [&] { return library->AddTag(rows, {"tag"}); }, {"changed"}},
        {"edit the name",
         [&]
         {
             // Only the listed column is taken from the example, so the example needs no other
             // field.
             SoundLibraryBase::Record example;
             example.mutable_info()->set_name("Renamed");
             return library->UpdateMetadata(rows, {Db::COLUMN_NAME}, example);
         },
         {"changed", "refresh"}},
        {"update the object information",
         [&]
         {
             // Starts from the row's present information, so the UUID still names the sound and
             // only the name differs.
             VelkProtocolMessage::ObjectInfo info = RowOf(sound).info();
             info.set_name("Informed");
             int64_t updated = 0;
             return library->UpdateObjectInfo(info, updated);
         },
         {"refresh", "changed"}},
        {"duplicate",
         [&]
         {
             // Success is judged by the list of failed ids, so an undone run has to report the row
             // there.
             SoundLibraryBase::DuplicateOption option;
             SoundLibraryBase::DuplicateResult result;
             library->DuplicateSounds({row}, option, result, 1);
             return result.failed_id.empty();
         },
         {"added"}},
        {"import a buffer",
         [&]
         {
             SoundLibraryBase::ImportResult result;
             return library->ImportFromBuffer(bufferBytes, Option(""), result);
         },
         {"refresh", "added"}},
        {"import a file",
         [&]
         {
             SoundLibraryBase::ImportResult result;
             return ImportFile(importedFile, result);
         },
         {"refresh", "added"}},
        {"delete", [&] { return library->DeleteSounds(rows); }, {"removed"}},
    };
    CommitCheckingListener listener(*library);
    library->listeners.Add(&listener);
    for(const WriteCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Undone: its staged files' sync fails before the commit.
        library->SetImportStepHook(
            [](SoundLibrary::ImportStep step)
            {
                // Throws from inside the run. The write has to catch this, undo its work and
                // answer false; an exception that got out would end the test.
                if(step == SoundLibrary::ImportStep::Synced)
                    throw std::runtime_error("no sync");
            });
        // Read before the failed attempt, so it includes the changes that earlier cases have
        // committed.
        const std::string before = CommitCheckingListener::NamesOf(*library, rows);
        EXPECT_FALSE(c.write());
        EXPECT_EQ(listener.kinds, std::vector<std::string>{}) << "told of a run that was undone";
        EXPECT_EQ(CommitCheckingListener::NamesOf(*library, rows), before);

        // Committed: told once, each notification after the commit, when a read finds the rows as they are now.
        library->SetImportStepHook(nullptr);
        // The same closure with the same inputs, so this also shows that the undone attempt left
        // nothing behind that blocks a second one.
        EXPECT_TRUE(c.write());
        EXPECT_EQ(listener.kinds, c.kinds);
        EXPECT_FALSE(listener.toldInsideATransaction);
        ASSERT_EQ(listener.namesRead.size(), c.kinds.size());
        // Reads the told rows again and compares with what was read during the notification. After
        // the deletion both give "-;".
        for(const auto& [told, names] : listener.namesRead)
            EXPECT_EQ(names, CommitCheckingListener::NamesOf(*library, told));
        // Cleared so that the next case starts from nothing and its check for no notifications
        // holds.
        listener.kinds.clear();
        listener.namesRead.clear();
    }
    // The library keeps a pointer to the listener, which is a local of this test and is gone
    // before the fixture closes the library.
    library->listeners.Remove(&listener);
}
} // namespace Orvane::RunTest
