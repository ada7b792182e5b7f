// The engine's start over a library whose database is damaged in pages that set-up does not read, and over one
// whose own folder was replaced by a link between two runs.
#include "API/Client/ZmqContext.h"
#include "API/Message/SoundLibraryMessages.rpcz.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"
#include "EngineInstrument/EngineInstrument.h"
#include "TestInstrument/TestInstrument.h"
#include "rpcz/rpc_error.h"

#include "core/Database/DamagedLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace EndToEnd
{
namespace fs = std::filesystem;

TEST(EngineStart, EndsWithEverySoundBackWhenTheDatabaseIsDamagedWhereSetUpDoesNotRead)
{
    static constexpr int sounds = 100;
    Orvane::DatabaseTest::TemporaryFolder root, source;
    const std::vector<Orvane::DatabaseTest::ImportSourceFile> sources =
        Orvane::DatabaseTest::MakeLibraryWithDamagedLeaf(root.path, source.path, sounds);
    ASSERT_EQ(sources.size(), (size_t) sounds);

    auto instrument = std::make_unique<TestInstrument::Instrument>(Orvane::API::GetZeroMQContext());
    testing::internal::CaptureStderr();
    auto engine = std::make_unique<EngineInstrument::EngineInstrument>(*instrument, root.path.string());
    engine->Inspect([](EngineInstrument::EngineTree&, Orvane::SoundLibrary& library)
                    { library.WaitForDatabaseCheck(); });
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_NE(said.find("is damaged"), std::string::npos) << said;
    int aside = 0;
    for(const auto& entry : fs::directory_iterator(root.path / "Internal"))
        aside += entry.path().filename().string().rfind("SoundDatabase.db.corrupt-", 0) == 0;
    EXPECT_EQ(aside, 1) << "the damaged file is kept aside";
    engine->Inspect(
        [&](EngineInstrument::EngineTree&, Orvane::SoundLibrary& library)
        {
            std::unique_ptr<Orvane::SoundDatabaseViewBase> view = library.CreateView();
            ASSERT_NE(view, nullptr);
            EXPECT_EQ(view->CountResults(), sounds);
            for(const auto& each : sources)
            {
                Orvane::SoundLibraryBase::Record record;
                EXPECT_TRUE(library.ReadRecord(each.uuid, record)) << each.path;
                EXPECT_EQ(Orvane::DatabaseTest::FileBytes(library.GetFilePathForUuid(each.uuid).toString()),
                          each.bytes);
            }
        });
    instrument.reset(); // its handlers call into the engine
    engine.reset();
}

namespace
{
/** One run of the engine over a library's root, and a network client of it: the instrument, the engine serving
    the library (none when its start was refused, with what it raised) and a client connected over loopback. */
struct EngineRun
{
    explicit EngineRun(const fs::path& root)
    {
        try
        {
            engine = std::make_unique<EngineInstrument::EngineInstrument>(*instrument, root.string());
        }
        catch(const std::runtime_error& error)
        {
            refusal = error.what();
        }
        ClientTest::UseShortTiming(client);
        connected =
            ClientTest::ConnectAnswered(client, instrument->Host(), instrument->Port()) == Orvane::Client::Connected &&
            instrument->WaitForSubscriptions(1);
    }
    ~EngineRun()
    {
        client.Close();
        instrument.reset(); // its handlers call into the engine
        engine.reset();
    }

    std::unique_ptr<TestInstrument::Instrument> instrument =
        std::make_unique<TestInstrument::Instrument>(Orvane::API::GetZeroMQContext());
    std::unique_ptr<EngineInstrument::EngineInstrument> engine;
    std::string refusal;
    Orvane::Client client;
    bool connected = false;
};

// A generous bound on a request's answer: it takes milliseconds; only a failing run meets it.
constexpr int kAnswerDeadlineMs = 60000;

/** What the engine answered a library request with: "refused: ..." for an error reply or a failed result, else
    "answered" with what the answer holds. */
template <class Request, class Response>
std::string Asked(Orvane::Client& client,
                  void (VelkProtocolMessage::SoundLibraryService_Stub::*method)(const Request&, Response*, int),
                  const Request& request, const std::function<std::string(const Response&)>& held)
{
    Response response;
    try
    {
        (client.GetSoundLibraryService()->*method)(request, &response, kAnswerDeadlineMs);
    }
    catch(const rpcz::rpc_error& error)
    {
        if(error.get_status() != rpcz::status::APPLICATION_ERROR)
            return std::string("no answer: ") + error.what();
        return std::string("refused: ") + error.what();
    }
    if(response.result() != VelkProtocolMessage::RESULT_OK)
        return "refused: result " + std::to_string(response.result());
    return "answered " + held(response);
}
} // namespace

// Between two runs of the engine, its library's own folder "Internal" is renamed away and a link to another
// library's own folder put in its place: the next start refuses the library and says where the link stands, and a
// network client asking for the other library's sound, by its row id or its UUID, or for a listing, gets a refusal,
// never that sound. Put back, the library serves its own sound again.
TEST(EngineStart, RefusesALibraryWhoseOwnFolderBecameALinkAndItsClientsGetNoSoundOfTheOtherLibrary)
{
    Orvane::DatabaseTest::TemporaryFolder victim, other;
    // One run over each library imports one sound through a client.
    const auto importOne = [](const fs::path& root, const std::string& name)
    {
        EngineRun run(root);
        EXPECT_TRUE(run.engine) << run.refusal;
        EXPECT_TRUE(run.connected);
        VelkProtocolMessage::ObjectInfo info;
        info.set_name(name);
        Orvane::SoundLibraryBase::ImportOption option;
        Orvane::SoundLibraryBase::ImportResult result;
        EXPECT_TRUE(run.client.GetSoundLibrary()->ImportFromBuffers({SoundBuffer(info)}, option, result, 1));
        EXPECT_EQ(result.imported_records.size(), 1u) << name;
        return result.imported_records.empty() ? Orvane::SoundLibraryBase::ImportedRecord()
                                               : result.imported_records.front();
    };
    const auto own = importOne(victim.path, "Own");
    const auto foreign = importOne(other.path, "Private");
    ASSERT_FALSE(own.uuid.isNull());
    ASSERT_FALSE(foreign.uuid.isNull());

    // The victim's engine is stopped: its own folder is renamed away and a link to the other library's put there.
    const fs::path internal = victim.path / EngineInstrument::EngineInstrument::kInternalFolder;
    const fs::path away = victim.path / "Internal-renamed-away";
    const fs::path otherInternal = other.path / EngineInstrument::EngineInstrument::kInternalFolder;
    fs::rename(internal, away);
    fs::create_directory_symlink(otherInternal, internal);
    {
        testing::internal::CaptureStderr();
        EngineRun run(victim.path);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(run.connected);
        EXPECT_FALSE(run.engine) << "the engine started over the other library's folder";
        EXPECT_NE(said.find("'" + internal.string() + "' is a symbolic link to '" + otherInternal.string() + "'"),
                  std::string::npos)
            << said;
        std::cout << "the start: " << run.refusal << "\n" << said;

        namespace Message = VelkProtocolMessage;
        const auto recordName = [](const Message::ReadRecordResponse& response)
        { return "the sound '" + response.record().info().name() + "'"; };
        Message::ReadRecordRequest byOtherRow, byOtherUuid, byOwnRow;
        byOtherRow.set_row_id(foreign.row_id);
        std::string bytes(16, '\0');
        foreign.uuid.copyTo(bytes.data());
        byOtherUuid.set_uuid(bytes);
        byOwnRow.set_row_id(own.row_id);
        const std::pair<const char*, const Message::ReadRecordRequest*> reads[] = {
            {"the other library's row id", &byOtherRow},
            {"the other library's UUID", &byOtherUuid},
            {"its own row id", &byOwnRow},
        };
        for(const auto& [name, request] : reads)
        {
            const std::string answer = Asked<Message::ReadRecordRequest, Message::ReadRecordResponse>(
                run.client, &Message::SoundLibraryService_Stub::ReadRecord, *request, recordName);
            EXPECT_EQ(answer.rfind("refused: ", 0), 0u) << name << ": " << answer;
            std::cout << "a read by " << name << ": " << answer << "\n";
        }
        Message::ReadMultipleRecordsRequest everyRow;
        everyRow.add_row_id(std::numeric_limits<int64_t>::min());
        everyRow.add_row_id(std::numeric_limits<int64_t>::max());
        const std::string listed = Asked<Message::ReadMultipleRecordsRequest, Message::ReadMultipleRecordsResponse>(
            run.client, &Message::SoundLibraryService_Stub::ReadMultipleRecords, everyRow,
            [](const Message::ReadMultipleRecordsResponse& response)
            {
                std::string names = std::to_string(response.record_size()) + " sounds:";
                for(const auto& record : response.record())
                    names += " '" + record.info().name() + "'";
                return names;
            });
        EXPECT_EQ(listed.rfind("refused: ", 0), 0u) << "a read of every row: " << listed;
        const std::string viewed = Asked<Message::CreateViewRequest, Message::CreateViewResponse>(
            run.client, &Message::SoundLibraryService_Stub::CreateView, Message::CreateViewRequest(),
            [](const Message::CreateViewResponse& response) { return "a view " + std::to_string(response.view_id()); });
        EXPECT_EQ(viewed.rfind("refused: ", 0), 0u) << "a listing: " << viewed;
    }

    // The victim's own folder put back: the library serves its own sound again.
    fs::remove(internal);
    fs::rename(away, internal);
    EngineRun run(victim.path);
    ASSERT_TRUE(run.engine) << run.refusal;
    ASSERT_TRUE(run.connected);
    Orvane::SoundLibraryBase::Record record;
    EXPECT_TRUE(run.client.GetSoundLibrary()->ReadRecord(own.row_id, record));
    EXPECT_EQ(record.info().name(), "Own");
}
} // namespace EndToEnd
