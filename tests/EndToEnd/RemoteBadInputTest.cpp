/*
 * Asks the engine for objects it does not have and checks that each request fails and leaves
 * nothing behind. Lookups by path and by id come first, then calls through proxies that carry a
 * real object's digest under an id nobody has. A snapshot of the engine taken before those calls
 * is compared with one taken after them, and the library's rows and the sound's name are checked
 * separately.
 */
#include "Database/SoundDatabase.h"
#include "Database/SoundLibrary.h"
#include "EndToEndTestSupport.h"

#include <gtest/gtest.h>

namespace EndToEnd
{
using Orvane::Object;
using Orvane::ParameterValue;

namespace
{
// The engine output's level, pan and mute, and whether anything was recorded for undo.
std::string EngineState(EngineInstrument::EngineTree& tree)
{
    // One string makes the whole state comparable with a single EXPECT_EQ: a level of -450 would
    // change the first number, and a recorded undo step would add " undoable".
    return std::to_string(tree.output.GetLevel().GetValue().GetInt32()) + " " +
           std::to_string(tree.output.GetPan().GetValue().GetInt32()) + " " +
           std::to_string(tree.output.GetMute().GetValue().GetInt32()) +
           (tree.undoManager.CanUndo() ? " undoable" : "");
}
} // namespace

TEST_F(EndToEndTest, RequestsForAnObjectTheEngineDoesNotHaveFailAndChangeNothing)
{
    EXPECT_FALSE(client.GetObjectFromDirectory("|Output|Nothing"));
    EXPECT_FALSE(client.GetObjectFromDirectory(uint64_t(1) << 50));

    // Proxies of objects that have gone from the instrument: the digests of real ones under an id nobody has.
    const uint64_t gone = uint64_t(1) << 50;
    // The path must name an object the engine has, since the lookup's result is dereferenced; only
    // the id in its digest is then replaced.
    auto ghostOf = [&](const std::string& path)
    {
        VelkProtocolMessage::GetDigestResponse digest =
            engine.Inspect([&](EngineInstrument::EngineTree& tree, Orvane::SoundLibrary&)
                           { return engine.Digest(*tree.FindObjectByPath(path)); });
        digest.set_object_id((int64_t) gone);
        return boost::intrusive_ptr<Orvane::RemoteObject>(new Orvane::RemoteObject(&client, digest));
    };
    const auto output = ghostOf("|Output");
    const auto level = ghostOf("|Output|Level");
    const auto sound = ghostOf("|Sound");
    ASSERT_TRUE(output->IsInitialized() && level->IsInitialized() && sound->IsInitialized());

    // Bytes from the real output, so that a refused read below is due to the id and not to
    // malformed content.
    std::string buffer;
    ASSERT_TRUE(Remote("|Output")->WriteToBuffer(&buffer));
    const std::string before = Engine(EngineState);

    std::string written;
    EXPECT_FALSE(output->WriteToBuffer(&written));
    EXPECT_TRUE(written.empty());
    EXPECT_FALSE(output->ReadFromBuffer(buffer));
    EXPECT_FALSE(output->UndoableReadFromBuffer(buffer));
    EXPECT_FALSE(output->HasDefaultSettings());
    EXPECT_FALSE(output->WriteAsDefaults());
    EXPECT_FALSE(output->RecallDefaultSettings());
    EXPECT_FALSE(output->UndoableRecallDefaultSettings());
    EXPECT_EQ(sound->WriteToDatabase(0, nullptr), 0);
    EXPECT_FALSE(sound->CopyFromDatabase(1, Object::Internal));
    VelkProtocolMessage::ObjectInfo info;
    info.set_name("Renamed");
    sound->SetObjectInfo(info);
    // These three calls give no result to check, so their effect is looked for in the engine's
    // state.
    level->SetValue(ParameterValue::Int32(-450), Object::UserEdit);
    level->SetValueByRelativeSteps(3, true, Object::Internal);
    level->SuggestValue(ParameterValue::Int32(-20));
    ASSERT_TRUE(instrument.WaitForRequests("ObjectService", "SuggestValue", 1));
    EXPECT_FALSE(output->HasDefaultSettings()); // answered after the three values on the instrument's one thread

    EXPECT_EQ(Engine(EngineState), before);
    // The snapshot covers neither the library nor the sound's name: the failed WriteToDatabase
    // must have added no row, and "Renamed" must not have reached the real sound.
    EXPECT_EQ(Library(
                  [](Orvane::SoundLibrary& library)
                  {
                      Orvane::SparseSet<int64_t> rows;
                      library.GetDatabase()->GetIdsMatchingDataTypes({}, rows);
                      return rows.Size();
                  }),
              0);
    EXPECT_EQ(Remote("|Output|Level")->GetValue().GetInt32(), 0);
    EXPECT_EQ(Engine([](EngineInstrument::EngineTree& tree) { return tree.sound.nameParameter.GetRawValue(); }), "");
}
} // namespace EndToEnd
