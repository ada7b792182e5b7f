#include "API/Message/ObjectMessages.rpcz.h"
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"
#include "Storage/CodedStreamInput.h"
#include "Storage/CodedStreamOutput.h"
#include "Util/UuidUtil.h"

#include <Poco/Data/RecordSet.h>
#include <Poco/Data/SQLite/Connector.h>
#include <Poco/Data/Session.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <vector>

namespace EndToEnd
{
using Orvane::Object;
using Orvane::ParameterValue;

namespace
{
// Level, pan and mute of the engine's PanOutput.
struct OutputState
{
    int level, pan, mute;
    bool operator==(const OutputState& other) const
    {
        return level == other.level && pan == other.pan && mute == other.mute;
    }
};

OutputState EngineOutput(EngineInstrument::EngineTree& tree)
{
    return {tree.output.GetLevel().GetValue().GetInt32(), tree.output.GetPan().GetValue().GetInt32(),
            tree.output.GetMute().GetValue().GetInt32()};
}

void SetEngineOutput(EngineInstrument::EngineTree& tree, const OutputState& state)
{
    tree.output.GetLevel().SetValue(ParameterValue::Int32(state.level), Object::Internal);
    tree.output.GetPan().SetValue(ParameterValue::Int32(state.pan), Object::Internal);
    tree.output.GetMute().SetValue(ParameterValue::Int32(state.mute), Object::Internal);
}
} // namespace

class RemoteStorageTest : public EndToEndTest
{
protected:
    void SetUp() override
    {
        EndToEndTest::SetUp();
        output = Remote("|Output");
        level = Remote("|Output|Level");
        ASSERT_TRUE(output && level);
    }

    // Sets the engine output and waits until the client has heard the level.
    void SetOutput(const OutputState& state)
    {
        Engine([&](EngineInstrument::EngineTree& tree) { SetEngineOutput(tree, state); });
        ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == state.level; }));
    }

    OutputState Output() { return Engine(EngineOutput); }

    // The instrument's answer to a save of the engine's sound under the row id, sent as any client may send it.
    VelkProtocolMessage::WriteToDatabaseResponse WriteSoundUnder(int64_t rowId)
    {
        VelkProtocolMessage::WriteToDatabaseRequest request;
        request.mutable_object_path()->set_path("|Sound");
        request.set_database_row_id(rowId);
        VelkProtocolMessage::WriteToDatabaseResponse response;
        client.GetObjectService()->WriteToDatabase(request, &response, 10000);
        return response;
    }

    // Runs SQL on the library's database with a connection of our own while the instrument is idle.
    template <class Function>
    auto WithSql(Function&& use)
    {
        Poco::Data::SQLite::Connector::registerConnector();
        return Library(
            [&](Orvane::SoundLibrary& library)
            {
                Poco::Data::Session session("SQLite", library.GetDatabaseFile().toString());
                return use(session);
            });
    }

    // The ids of the Sounds table, ascending.
    std::vector<int64_t> TableRowIds()
    {
        return WithSql(
            [](Poco::Data::Session& session)
            {
                Poco::Data::Statement select(session);
                select << "SELECT ID FROM Sounds ORDER BY ID";
                select.execute();
                Poco::Data::RecordSet result(select);
                std::vector<int64_t> ids;
                for(bool more = result.moveFirst(); more; more = result.moveNext())
                    ids.push_back(result[0].template convert<int64_t>());
                return ids;
            });
    }

    boost::intrusive_ptr<Object> output, level;
};

TEST_F(RemoteStorageTest, ABufferWrittenRemotelyReadsBackPlainAndUndoable)
{
    const OutputState saved{-200, 30, 1};
    SetOutput(saved);
    std::string buffer;
    ASSERT_TRUE(output->WriteToBuffer(&buffer));
    std::string engineBuffer;
    ASSERT_TRUE(Engine([&](EngineInstrument::EngineTree& tree) { return tree.output.WriteToBuffer(&engineBuffer); }));
    EXPECT_EQ(buffer, engineBuffer);

    SetOutput({-500, -10, 0});
    ASSERT_TRUE(output->ReadFromBuffer(buffer));
    EXPECT_EQ(Output(), saved);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == saved.level; }));

    // Undoable: one undo step takes the whole read back.
    SetOutput({-500, -10, 0});
    Orvane::UndoManagerBase* undo = output->GetUndoManager();
    ASSERT_NE(undo, nullptr);
    ASSERT_TRUE(output->UndoableReadFromBuffer(buffer));
    EXPECT_EQ(Output(), saved);
    ASSERT_TRUE(Eventually([&] { return undo->CanUndo(); }));
    ASSERT_TRUE(undo->Undo());
    EXPECT_EQ(Output(), (OutputState{-500, -10, 0}));
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -500; }));
    ASSERT_TRUE(undo->Redo());
    EXPECT_EQ(Output(), saved);
}

TEST_F(RemoteStorageTest, CodedStreamsCarryTheEngineBufferAsOneSizedMessage)
{
    const OutputState saved{-90, 12, 1};
    SetOutput(saved);
    std::stringstream stream;
    {
        Orvane::CodedStreamOutput out;
        out.Open(&stream);
        output->WriteToCodedStream(out);
        ASSERT_TRUE(out.Close());
    }
    const std::string bytes = stream.str();
    std::string engineBuffer;
    ASSERT_TRUE(Engine([&](EngineInstrument::EngineTree& tree) { return tree.output.WriteToBuffer(&engineBuffer); }));
    ASSERT_EQ(bytes.size(), 4 + engineBuffer.size());
    EXPECT_EQ(bytes.substr(4), engineBuffer);

    SetOutput({0, 0, 0});
    Orvane::CodedStreamInput in;
    ASSERT_TRUE(in.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), (int) bytes.size()));
    ASSERT_TRUE(output->ReadFromCodedStream(in));
    EXPECT_EQ(Output(), saved);

    // A stream cut inside the message reads nothing and changes nothing.
    SetOutput({0, 0, 0});
    Orvane::CodedStreamInput shortInput;
    ASSERT_TRUE(shortInput.OpenBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), (int) bytes.size() - 1));
    EXPECT_FALSE(output->ReadFromCodedStream(shortInput));
    EXPECT_EQ(Output(), (OutputState{0, 0, 0}));
}

TEST_F(RemoteStorageTest, DefaultsWrittenRemotelyAreRecalledPlainAndUndoable)
{
    EXPECT_FALSE(output->HasDefaultSettings());
    EXPECT_FALSE(output->RecallDefaultSettings()); // nothing stored yet: had no defaults
    const OutputState defaults{-60, 5, 0};
    SetOutput(defaults);
    ASSERT_TRUE(output->WriteAsDefaults());
    EXPECT_TRUE(output->HasDefaultSettings());

    SetOutput({-700, -40, 1});
    ASSERT_TRUE(output->RecallDefaultSettings());
    EXPECT_EQ(Output(), defaults);
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == defaults.level; }));

    SetOutput({-700, -40, 1});
    ASSERT_TRUE(output->UndoableRecallDefaultSettings());
    EXPECT_EQ(Output(), defaults);
    Orvane::UndoManagerBase* undo = output->GetUndoManager();
    ASSERT_TRUE(Eventually([&] { return undo->CanUndo(); }));
    ASSERT_TRUE(undo->Undo());
    EXPECT_EQ(Output(), (OutputState{-700, -40, 1}));
    ASSERT_TRUE(Eventually([&] { return level->GetValue().GetInt32() == -700; }));
}

TEST_F(RemoteStorageTest, BuffersThatDoNotReadAsTheObjectsMessageAreRefusedAndChangeNothing)
{
    const OutputState before{-321, 7, 1};
    SetOutput(before);
    std::string good;
    ASSERT_TRUE(output->WriteToBuffer(&good));
    ASSERT_GT(good.size(), 2u);
    const std::string cases[] = {
        std::string("\xff\xff\xff\xff\x0f not a message"), // a tag of no wire type
        good.substr(0, good.size() - 1),                   // cut inside its last field
        good + "\x0a\x7f",                                 // a field longer than the bytes left
    };
    for(const std::string& bytes : cases)
    {
        EXPECT_FALSE(output->ReadFromBuffer(bytes));
        EXPECT_FALSE(output->UndoableReadFromBuffer(bytes));
        EXPECT_EQ(Output(), before);
    }
    EXPECT_EQ(level->GetValue().GetInt32(), before.level);
    EXPECT_FALSE(Engine([](EngineInstrument::EngineTree& tree) { return tree.undoManager.CanUndo(); }));

    // An object that is not storable has no buffer.
    std::string none;
    EXPECT_FALSE(Remote("|Performance")->WriteToBuffer(&none));
    EXPECT_TRUE(none.empty());
}

TEST_F(RemoteStorageTest, ObjectInfoAndDatabaseWriteAndCopyRoundTrip)
{
    const auto sound = Remote("|Sound");
    const auto name = Remote("|Sound|Name");
    const auto note = Remote("|Sound|Note");
    ASSERT_TRUE(sound && name && note);

    // SetObjectInfo: the engine takes the info (not the UUID) and renames "Name"; both reach the client.
    VelkProtocolMessage::ObjectInfo info;
    info.set_name("Pads");
    info.set_author("Someone");
    info.add_tag("Warm");
    sound->SetObjectInfo(info);
    ASSERT_TRUE(Eventually([&] { return std::string(name->GetValue().GetString()) == "Pads"; }));
    // The cached info is rewritten by the poll thread: read once its notifications have been dispatched.
    SyncPublished();
    ASSERT_NE(sound->GetObjectInfo(), nullptr);
    EXPECT_EQ(sound->GetObjectInfo()->author(), "Someone");
    EXPECT_EQ(Engine([](EngineInstrument::EngineTree& tree) { return tree.sound.nameParameter.GetRawValue(); }),
              "Pads");

    note->SetValue(ParameterValue::String("first"), Object::Internal);
    ASSERT_TRUE(Eventually([&] { return std::string(note->GetValue().GetString()) == "first"; }));

    // WriteToDatabase: a new row; the row's record and stored file agree with the client.
    const int64_t row = sound->WriteToDatabase(0, nullptr);
    ASSERT_NE(row, 0);
    VelkProtocolMessage::SoundDatabase::Record record;
    ASSERT_TRUE(Library([&](Orvane::SoundLibrary& library) { return library.ReadRecord(row, record); }));
    EXPECT_EQ(record.info().name(), "Pads");
    Poco::UUID uuid;
    ASSERT_TRUE(Orvane::UuidUtil::CopyFromBytes(record.info().uuid(), uuid));
    const std::string file =
        Library([&](Orvane::SoundLibrary& library) { return library.GetFilePathForUuid(uuid).toString(); });
    EXPECT_TRUE(std::filesystem::exists(file));
    // The engine object's identity after the write, as the client hears it.
    const auto engineIds =
        Engine([](EngineInstrument::EngineTree& tree)
               { return std::make_pair(tree.sound.GetDatabaseRowId(), tree.sound.GetCopiedFromDatabaseRowId()); });
    EXPECT_TRUE(engineIds.first == row || engineIds.second == row);
    SyncPublished();
    EXPECT_EQ(std::make_pair(sound->GetDatabaseRowId(), sound->GetCopiedFromDatabaseRowId()), engineIds);

    // Change it, then copy the row back: the note returns, in the engine and on the client.
    note->SetValue(ParameterValue::String("second"), Object::Internal);
    ASSERT_TRUE(Eventually([&] { return std::string(note->GetValue().GetString()) == "second"; }));
    ASSERT_TRUE(sound->CopyFromDatabase(row, Object::Internal));
    EXPECT_EQ(Engine([](EngineInstrument::EngineTree& tree) { return tree.sound.noteParameter.GetRawValue(); }),
              "first");
    ASSERT_TRUE(Eventually([&] { return std::string(note->GetValue().GetString()) == "first"; }));
    SyncPublished();
    ASSERT_NE(sound->GetObjectInfo(), nullptr);
    EXPECT_EQ(sound->GetObjectInfo()->name(), "Pads");

    // A row that does not exist: false, nothing changes on either side.
    EXPECT_FALSE(sound->CopyFromDatabase(row + 1000, Object::Internal));
    EXPECT_EQ(Engine([](EngineInstrument::EngineTree& tree) { return tree.sound.noteParameter.GetRawValue(); }),
              "first");
    EXPECT_STREQ(note->GetValue().GetString(), "first");
}

TEST_F(RemoteStorageTest, ASaveUnderARowIdThatNamesNoRowIsRefusedAndTheLibraryGoesOnTakingSounds)
{
    const int64_t first = WriteSoundUnder(0).database_row_id();
    ASSERT_GT(first, 0);

    // A row under the largest id would leave SQLite no id to give a new sound, for good.
    for(const int64_t rowId : {std::numeric_limits<int64_t>::max(), int64_t(-7), first + 1000})
    {
        SCOPED_TRACE(rowId);
        EXPECT_EQ(WriteSoundUnder(rowId).result(), VelkProtocolMessage::RESULT_WRONG_PARAMETER);
        EXPECT_EQ(TableRowIds(), std::vector<int64_t>{first});
    }

    // New sounds still get rows.
    const VelkProtocolMessage::WriteToDatabaseResponse added = WriteSoundUnder(0);
    ASSERT_EQ(added.result(), VelkProtocolMessage::RESULT_OK);
    EXPECT_GT(added.database_row_id(), first);

    // A save over an existing row still saves, in place.
    const auto name = Remote("|Sound|Name");
    ASSERT_TRUE(name);
    name->SetValue(ParameterValue::String("Saved over"), Object::Internal);
    ASSERT_TRUE(Eventually(
        [&]
        {
            return Engine([](EngineInstrument::EngineTree& tree)
                          { return tree.sound.nameParameter.GetRawValue() == "Saved over"; });
        }));
    const VelkProtocolMessage::WriteToDatabaseResponse over = WriteSoundUnder(first);
    EXPECT_EQ(over.result(), VelkProtocolMessage::RESULT_OK);
    EXPECT_EQ(over.database_row_id(), first);
    VelkProtocolMessage::SoundDatabase::Record record;
    ASSERT_TRUE(Library([&](Orvane::SoundLibrary& library) { return library.ReadRecord(first, record); }));
    EXPECT_EQ(record.info().name(), "Saved over");
    EXPECT_EQ(TableRowIds(), (std::vector<int64_t>{first, added.database_row_id()}));
}

TEST_F(RemoteStorageTest, ASaveTheDatabaseRefusesIsAnsweredAsAFailureAndTheInstrumentGoesOn)
{
    // A table that already holds the largest row id (another program put it there): SQLite has no new id to give.
    const int64_t last = std::numeric_limits<int64_t>::max();
    WithSql(
        [&](Poco::Data::Session& session)
        {
            session << "INSERT INTO Sounds (ID, Name) VALUES (" + std::to_string(last) + ", 'Last')",
                Poco::Data::Keywords::now;
        });

    for(int attempt = 0; attempt < 2; ++attempt)
    {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(WriteSoundUnder(0).result(), VelkProtocolMessage::RESULT_GENERIC_FAILURE);
        EXPECT_EQ(TableRowIds(), std::vector<int64_t>{last});
    }
    // The instrument still answers.
    std::string buffer;
    EXPECT_TRUE(output->WriteToBuffer(&buffer));
}
} // namespace EndToEnd
