/*
 * Checks the registry of voice models, the patch voice type parameter that depends on it and the
 * reading of a model's UUID from a stored patch. At run time a model is known by its registry
 * index, which is the parameter's value, while storage holds its UUID; the descriptor converts
 * between the two through the registry. Unknown names and UUIDs end at Off, index 0, but an index
 * outside the registry raises. The registry is a shared instance, so the tests work on a fresh one
 * to get predictable indexes.
 */
#include "SubRate/VoiceModels/VoiceModelManager.h"
#include "SubRate/VoiceModels/Off/VoiceModelOff.h"
#include "SubRate/VoiceModels/ParameterDescriptorPatchVoiceType.h"
#include "SubRate/VoiceModels/VoiceModelPatchStorage.h"
#include "Util/VelkUuid.h"
#include "VoiceModelTestSupport.h"

#include "core/Parameter/ParameterValuePrinter.h"

#include "SubRate/VoiceModels/VoiceModelPatch.pb.h"

#include <google/protobuf/unknown_field_set.h>
#include <gtest/gtest.h>

#include <stdexcept>

using Orvane::ParameterDescriptorPatchVoiceType;
using Orvane::ParameterValue;
using Orvane::VelkUuid;
using Orvane::VoiceModelManager;
using Orvane::VoiceModelPatchStorage;
using namespace VoiceModelTest;

namespace
{
// The one static descriptor serves all tests because it follows the current registry: its maximum
// is 0 with Off alone and 2 after two registrations.
const ParameterDescriptorPatchVoiceType& PatchVoiceTypeDescriptor()
{
    return ParameterDescriptorPatchVoiceType::sInstance;
}

ParameterValue StoredVoiceModelUuid(const VelkUuid& uuid)
{
    return ParameterValue::Uuid(Poco::UUID(uuid));
}
} // namespace

TEST(VoiceModelManager, WithOnlyOffTheVoiceTypeHasOneValueAndUnknownsMeanOff)
{
    FreshVoiceModelRegistry registry;
    ASSERT_EQ(registry->GetNumVoiceModels(), 1);
    const Orvane::VoiceModelBase* off = registry->GetVoiceModelAt(0);
    EXPECT_STREQ(off->GetVoiceModelName(), "Off");
    EXPECT_STREQ(off->GetVoiceModelTag(), "");
    EXPECT_EQ(off->GetUuid(), VelkUuid::VoiceModel(0));
    EXPECT_EQ(off->GetIndex(), 0);
    EXPECT_EQ(off->GetVoiceObjectSizes(), Orvane::VoiceObjectSizes{});
    EXPECT_EQ(off->GetPatchObjectSizes(), Orvane::PatchObjectSizes{});
    EXPECT_FALSE(off->HasPatchAudioRateProcess());
    EXPECT_EQ(off->GetNumMidiChannels(), 1);

    EXPECT_STREQ(PatchVoiceTypeDescriptor().GetName(), "Patch Voice Type");
    EXPECT_EQ(PatchVoiceTypeDescriptor().GetMinValue(), 0);
    EXPECT_EQ(PatchVoiceTypeDescriptor().GetMaxValue(), 0);
    EXPECT_EQ(registry->GetVoiceModelIndex("Off"), 0); // Off is never found by its name
    // An unknown name gives the same 0 as Off, so a caller cannot tell the two apart by the
    // result.
    EXPECT_EQ(registry->GetVoiceModelIndex("Analog"), 0);
    EXPECT_EQ(registry->GetVoiceModel(Poco::UUID(VelkUuid::VoiceModel(42))), off);
    EXPECT_EQ(registry->GetVoiceModel(Poco::UUID::null()), off);

    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueToText(ParameterValue::Int32(0)), "Off");
    // A float is not read as an index: 3 would lie beyond this registry and raise, yet the text is
    // that of Off.
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueToText(ParameterValue::Float(3.0f)), "Off");
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertTextToValue("Analog"), ParameterValue::Int32(0));
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueToStorage(ParameterValue::Int32(0)),
              StoredVoiceModelUuid(VelkUuid::VoiceModel(0)));
    // A stored voice model this build does not know recalls as Off.
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueFromStorage(StoredVoiceModelUuid(VelkUuid::VoiceModel(42))),
              ParameterValue::Int32(0));
    // A stored value that is not a UUID recalls as Off too; the 1 is not taken for an index.
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueFromStorage(ParameterValue::Int32(1)), ParameterValue::Int32(0));
}

TEST(VoiceModelManager, AnIndexBeyondTheRegistryRaisesInTextAndStorage)
{
    FreshVoiceModelRegistry registry;
    // With Off alone, 1 is the first index past the end. Unlike unknown text or storage, a bad
    // index does not fall back to Off.
    for(const int index : {1, -1})
    {
        SCOPED_TRACE(index);
        EXPECT_THROW(PatchVoiceTypeDescriptor().ConvertValueToText(ParameterValue::Int32(index)), std::out_of_range);
        EXPECT_THROW(PatchVoiceTypeDescriptor().ConvertValueToStorage(ParameterValue::Int32(index)), std::out_of_range);
        EXPECT_THROW(registry->GetVoiceModelAt(index), std::out_of_range);
    }
}

TEST(VoiceModelManager, ARegisteredModelIsNumberedFoundAndStoredByUuid)
{
    FreshVoiceModelRegistry registry;
    auto owned = std::make_unique<TestVoiceModel>(11, "Wave");
    // The pointer is taken before the move, since owned is empty afterwards. It stays usable
    // because the registry keeps the model alive.
    TestVoiceModel* wave = owned.get();
    registry->RegisterNewVoiceModel(std::move(owned));
    registry->RegisterNewVoiceModel(nullptr); // an empty entry takes an index and is never found

    EXPECT_EQ(wave->GetIndex(), 1);
    // Tags stand at their model's index, and the empty entry has the same empty tag as Off.
    EXPECT_EQ(registry->GetTags(), (std::vector<std::string>{"", "Wave", ""}));
    EXPECT_EQ(registry->GetVoiceModelIndex("Wave"), 1);
    EXPECT_EQ(registry->GetVoiceModel(Poco::UUID(VelkUuid::VoiceModel(11))), wave);
    // The maximum is the last index, so the empty entry counts although it holds no model.
    EXPECT_EQ(PatchVoiceTypeDescriptor().GetMaxValue(), 2);

    const ParameterValue one = ParameterValue::Int32(1);
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueToText(one), "Wave");
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertTextToValue("Wave"), one);
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueToStorage(one), StoredVoiceModelUuid(VelkUuid::VoiceModel(11)));
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueFromStorage(StoredVoiceModelUuid(VelkUuid::VoiceModel(11))), one);
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueToText(ParameterValue::Int32(2)), "");
    // An empty entry does not survive a round trip: index 2 is stored as the nil UUID, which the
    // registry resolves to Off.
    EXPECT_EQ(PatchVoiceTypeDescriptor().ConvertValueToStorage(ParameterValue::Int32(2)),
              ParameterValue::Uuid(Poco::UUID::null()));
}

TEST(VoiceModelManager, KeepsTheLargestBlockSizesOfEveryModel)
{
    FreshVoiceModelRegistry registry;
    registry->RegisterNewVoiceModel(
        std::make_unique<TestVoiceModel>(1, "A", Orvane::VoiceObjectSizes{0, 20, 1}, Orvane::PatchObjectSizes{8, 0}));
    registry->RegisterNewVoiceModel(
        std::make_unique<TestVoiceModel>(2, "B", Orvane::VoiceObjectSizes{10, 0, 5}, Orvane::PatchObjectSizes{0, 3}));
    // The maximum is taken for each member on its own: {0, 20, 1} and {10, 0, 5} give {10, 20, 5},
    // a size that neither model asked for.
    EXPECT_EQ(registry->GetMaxVoiceObjectSizes(), (Orvane::VoiceObjectSizes{10, 20, 5}));
    EXPECT_EQ(registry->GetMaxPatchObjectSizes(), (Orvane::PatchObjectSizes{8, 3}));
}

TEST(VoiceModelManager, IsCreatedOnFirstUseAndDeletesItsModelsLastRegisteredFirst)
{
    FreshVoiceModelRegistry registry;
    std::vector<std::string> log;
    VoiceModelManager* first = VoiceModelManager::GetInstance();
    EXPECT_EQ(VoiceModelManager::GetInstance(), first);
    first->RegisterNewVoiceModel(
        std::make_unique<TestVoiceModel>(1, "First", Orvane::VoiceObjectSizes{}, Orvane::PatchObjectSizes{}, &log));
    first->RegisterNewVoiceModel(
        std::make_unique<TestVoiceModel>(2, "Second", Orvane::VoiceObjectSizes{}, Orvane::PatchObjectSizes{}, &log));
    // Deleting the instance must also make GetInstance forget it, or the calls below would reach a
    // destroyed registry.
    delete first;
    EXPECT_EQ(log, (std::vector<std::string>{"Second", "First"}));

    // A later use builds a fresh registry with the Off model alone.
    EXPECT_EQ(VoiceModelManager::GetInstance()->GetNumVoiceModels(), 1);
    EXPECT_EQ(VoiceModelManager::GetInstance()->GetVoiceModelIndex("First"), 0);
}

namespace
{
struct VoiceModelPatchUuidCase
{
    const char* name;
    // Raw UUID bytes, not text; empty stands for the version 1 layout, where the number of an
    // unknown field tells the model.
    std::string typeUuid;
    std::vector<int> unknownFields; // in stored order
    Poco::UUID expected;
};

std::string VoiceModelUuidBytes(const VelkUuid& uuid)
{
    // The length is given explicitly because a UUID may contain zero bytes, which would end a C
    // string early.
    return std::string(reinterpret_cast<const char*>(uuid.GetBytes()), 16);
}
} // namespace

TEST(VoiceModelPatchStorage, ReadsTheVoiceModelOfBothLayouts)
{
    const Poco::UUID nil = Poco::UUID::null();
    // Field 17 alone selects nothing, as the Off case with {17, 20, 9} shows, so in {17, 19} it is
    // 19 that gives model 11. In {16, 10} the field stored first wins, not the lowest number. A
    // type UUID that is present but has the wrong length still counts as the current layout: it
    // gives nil and does not fall back to field 15.
    const VoiceModelPatchUuidCase cases[] = {
        {"version 1, field 15", "", {15}, VelkUuid::VoiceModel(8)},
        {"version 1, fields 17 and 19", "", {17, 19}, VelkUuid::VoiceModel(11)},
        {"version 1, the first recognised field counts", "", {16, 10}, VelkUuid::VoiceModel(9)},
        {"version 1, field 10", "", {10}, VelkUuid::VoiceModel(1)},
        {"version 1 without a recognised field is Off", "", {17, 20, 9}, VelkUuid::VoiceModel(0)},
        {"no model at all is Off", "", {}, VelkUuid::VoiceModel(0)},
        {"current layout ignores unknown fields",
         VoiceModelUuidBytes(VelkUuid::VoiceModel(3)),
         {15},
         VelkUuid::VoiceModel(3)},
        {"current layout with 15 bytes is nil", VoiceModelUuidBytes(VelkUuid::VoiceModel(3)).substr(0, 15), {15}, nil},
    };
    for(const VoiceModelPatchUuidCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        VelkProtocolMessage::VoiceModelPatch written;
        written.set_name("Patch");
        written.set_type_uuid(c.typeUuid);
        written.set_data("opaque");
        // The message type has no setters for the old field numbers, so they are added through
        // reflection, in the order that decides which one is found first.
        google::protobuf::UnknownFieldSet* unknown = written.GetReflection()->MutableUnknownFields(&written);
        for(const int number : c.unknownFields)
            unknown->AddLengthDelimited(number, "old patch");
        VelkProtocolMessage::VoiceModelPatch read; // as a stored program gives it back
        // Going through bytes makes the parser itself sort the old fields into the unknown set, as
        // it does for a stored patch.
        ASSERT_TRUE(read.ParseFromString(written.SerializeAsString()));
        EXPECT_EQ(VoiceModelPatchStorage::GetTypeUuid(read), c.expected);
    }

    // The nil UUID, like every unknown one, resolves to Off.
    FreshVoiceModelRegistry registry;
    EXPECT_EQ(registry->GetVoiceModel(nil)->GetIndex(), 0);
}
