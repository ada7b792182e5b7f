// The engine's start over a library whose database is damaged in pages that set-up does not read.
#include "API/Client/ZmqContext.h"
#include "Database/SoundLibrary.h"
#include "EngineInstrument/EngineInstrument.h"
#include "TestInstrument/TestInstrument.h"

#include "core/Database/DamagedLibrary.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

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
} // namespace EndToEnd
