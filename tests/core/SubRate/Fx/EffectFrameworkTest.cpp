/*
 * Exercises the way from a registered effect algorithm to a running effect. Registration gives an
 * algorithm an index, the effect type parameter offers these indices as its values but stores the
 * algorithm's UUID, and the algorithm creates the effect object, its audio-rate parameters and its
 * DSP. The registry is a process-wide singleton that the parameter descriptor reads as well, so a
 * test that depends on its contents holds a FreshEffectRegistry for its whole body. Index 0 is the
 * bypass, which is also what an unknown stored id falls back to. The later tests use algorithms
 * directly, without the registry.
 */
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/Descriptors/WetDryPercentParameterDescriptor.h"
#include "SubRate/Fx/Bypass/BypassEffectDsp.h"
#include "SubRate/Fx/Bypass/EffectAlgorithmBypass.h"
#include "SubRate/Fx/EffectAlgorithmManager.h"
#include "SubRate/Fx/EffectBase.h"
#include "SubRate/Fx/EffectBaseAudioRateParams.h"
#include "SubRate/Fx/EffectSlotDsp.h"
#include "SubRate/Fx/ParameterDescriptorEffectType.h"
#include "Util/VelkUuid.h"
#include "Voice/Performance.h"

#include "Storage/ObjectInfo.pb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using Orvane::EffectAlgorithmBase;
using Orvane::EffectAlgorithmManager;
using Orvane::EffectBase;
using Orvane::EffectBaseAudioRateParams;
using Orvane::EffectSlotConfiguration;
using Orvane::ParamDescEffectType;
using Orvane::ParameterValue;
using Orvane::VelkUuid;

namespace
{
/** The registry starts afresh (the bypass alone) and is deleted again at the end, so that the algorithms a test
    registers do not outlive it. */
class FreshEffectRegistry
{
public:
    // GetInstance() has to build a new manager after this delete. The guard keeps no pointer of
    // its own, so a stale instance would be used by each later call in the test.
    FreshEffectRegistry() { delete EffectAlgorithmManager::GetInstance(); }
    ~FreshEffectRegistry() { delete EffectAlgorithmManager::GetInstance(); }
    // Looks the singleton up again on each use, so the test and ParamDescEffectType work on the
    // same manager.
    EffectAlgorithmManager* operator->() const { return EffectAlgorithmManager::GetInstance(); }
};

/** An effect whose feature flags and wet/dry type the test chooses; it counts its two-argument sub-rate calls. */
class FeatureEffect : public EffectBase
{
public:
    // ServerObject is a virtual base, so the most derived class has to initialise it; an
    // initialiser for it in EffectBase is ignored for objects of this class.
    FeatureEffect(const EffectSlotConfiguration& configuration, WetDryParamType type, int wetDryDefault,
                  FeatureFlags features)
        : ServerObject(""), EffectBase(configuration, type, wetDryDefault, features)
    {
    }
    // Leaves the gains untouched, so the parameter pointer may be null for this effect.
    void UpdateWetDryCoeffs(const Orvane::ModulationChannelValues*, EffectBaseAudioRateParams*) override {}
    // This override alone would hide the base's other overloads of the name. The using-declaration
    // below brings them back, so that the three-argument form can be called on a FeatureEffect.
    void DoProcessSubRate(const Orvane::ModulationChannelValues*, EffectBaseAudioRateParams*) override
    {
        ++subRateCalls;
    }
    using EffectBase::DoProcessSubRate;

    int subRateCalls = 0;
};

/** An algorithm of the tests: id VelkUuid::Effect(number), a type number, a name and an optional category. */
class TestEffectAlgorithm : public EffectAlgorithmBase
{
public:
    // The number fixes the UUID while the type is independent of it, so two algorithms may share a
    // type and still have different ids. Name and category are kept as bare pointers and must
    // outlive the algorithm; string literals do.
    TestEffectAlgorithm(int number, int type, const char* name, const char* category = nullptr)
        : EffectAlgorithmBase(VelkUuid::Effect(number)), type(type), name(name), category(category)
    {
    }
    std::unique_ptr<EffectBase> CreateEffect(const EffectSlotConfiguration& configuration) const override
    {
        // Effects made here have both optional children and a bipolar wet/dry default of 50,
        // whatever the algorithm's number or type.
        return std::make_unique<FeatureEffect>(configuration, EffectBase::WetDryBipolar, 50,
                                               EffectBase::kFeatureEnable | EffectBase::kFeatureWetDry);
    }
    // Neither this nor the next method builds anything in the memory it is given. A test that
    // needs a DSP or audio-rate parameters has to use the bypass algorithm.
    Orvane::EffectDspBase* CreateEffectDsp(void*) const override { return nullptr; }
    EffectBaseAudioRateParams* CreateEffectAudioRateParams(void*) const override { return nullptr; }
    int GetEffectAlgorithmType() const override { return type; }
    const char* GetEffectAlgorithmCategory() const override { return category; }
    const char* GetEffectAlgorithmName() const override { return name; }
    size_t GetEffectAlgorithmSpecificAudioRateParamsSize() const override { return 0; }
    int32_t GetEffectAlgorithmCost() const override { return 1; }
    int32_t GetDelayLength() const override { return 0; }

private:
    int type;
    const char* name;
    const char* category;
};

// Keeps the child order, so comparing the result also checks the order of registration.
std::vector<std::string> EffectChildNames(const Orvane::Object& object)
{
    std::vector<std::string> names;
    for(int i = 0; i < object.GetNumChildObjects(); ++i)
        names.emplace_back(object.GetMutableChildObject(i)->GetName());
    return names;
}

// The descriptor looks at the value's type as well as its number, so an index has to be an Int32:
// a float 0.0 is refused although index 0 exists.
ParameterValue EffectTypeIndex(int index)
{
    return ParameterValue::Int32(index);
}
} // namespace

TEST(EffectType, WithOnlyTheBypassOffersOffStoredAsEffectZero)
{
    FreshEffectRegistry registry;
    EXPECT_STREQ(ParamDescEffectType.GetName(), "Effect Type");
    EXPECT_EQ(ParamDescEffectType.GetMinValue(), 0);
    EXPECT_EQ(ParamDescEffectType.GetMaxValue(), 0);
    EXPECT_EQ(ParamDescEffectType.GetParameterType(), Orvane::ParameterDescriptor::StringList);
    EXPECT_EQ(ParamDescEffectType.GetCoarseChangeMultiplier(), 1);
    EXPECT_TRUE(ParamDescEffectType.IsValidValue(EffectTypeIndex(0)));
    EXPECT_EQ(ParamDescEffectType.ConvertValueToText(EffectTypeIndex(0)), "Off");

    // The stored form is the algorithm's UUID, not its index. Indices are handed out in order of
    // registration, so a stored index could mean another algorithm after a change of that order.
    const ParameterValue stored = ParamDescEffectType.ConvertValueToStorage(EffectTypeIndex(0));
    EXPECT_EQ(stored, ParameterValue::Uuid(VelkUuid::Effect(0)));
    EXPECT_EQ(ParamDescEffectType.ConvertValueFromStorage(stored), EffectTypeIndex(0));
}

TEST(EffectType, ValuesOutsideTheRegistryAreInvalidAndConvertToNothing)
{
    FreshEffectRegistry registry;
    // A null algorithm still takes up an index, so the range is now 0 ... 1.
    registry->RegisterNewEffectAlgorithm(nullptr, false); // an empty entry, index 1
    const ParameterValue nil = ParameterValue::Uuid(Poco::UUID::null());
    // The last case differs from the others: index 1 is in range and not hidden, hence valid, but
    // has no algorithm that could supply a name or an id. Its text is therefore empty and its
    // stored form nil, just as for the invalid values. Code that gets a valid index must still
    // expect a null algorithm.
    const struct
    {
        const char* name;
        ParameterValue value;
        bool valid;
    } cases[] = {
        {"past the end", EffectTypeIndex(2), false},
        {"negative", EffectTypeIndex(-1), false},
        {"far past the end", EffectTypeIndex(1 << 30), false},
        {"not an integer", ParameterValue::Float(0.0f), false},
        {"empty entry", EffectTypeIndex(1), true},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParamDescEffectType.IsValidValue(c.value), c.valid);
        EXPECT_EQ(ParamDescEffectType.ConvertValueToText(c.value), "");
        EXPECT_EQ(ParamDescEffectType.ConvertValueToStorage(c.value), nil);
    }
    // Clipping keeps a value inside the registry.
    ParameterValue high = EffectTypeIndex(7);
    // The highest index is 1, so 7 becomes 1. Clipping goes by the range and may well land on an
    // empty entry.
    ParamDescEffectType.ClipValue(high);
    EXPECT_EQ(high, EffectTypeIndex(1));
}

TEST(EffectType, StoredIdsThatNoAlgorithmHasReadBackAsOff)
{
    FreshEffectRegistry registry;
    registry->RegisterNewEffectAlgorithm(std::make_unique<TestEffectAlgorithm>(5, 5, "Chorus"), false);
    // The id number 5 and the index 1 differ on purpose, so mixing them up would show. The last
    // case holds the integer 1, which is an existing index, and still reads back as 0 because a
    // stored value must be a UUID.
    const struct
    {
        const char* name;
        ParameterValue stored;
        int index;
    } cases[] = {
        {"registered", ParameterValue::Uuid(VelkUuid::Effect(5)), 1},
        {"unregistered maker id", ParameterValue::Uuid(VelkUuid::Effect(99)), 0},
        {"nil id", ParameterValue::Uuid(Poco::UUID::null()), 0},
        {"not an id", ParameterValue::Int32(1), 0},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParamDescEffectType.ConvertValueFromStorage(c.stored), EffectTypeIndex(c.index));
    }
}

TEST(EffectType, AHiddenAlgorithmWidensTheRangeButIsNoValidChoice)
{
    FreshEffectRegistry registry;
    registry->RegisterNewEffectAlgorithm(std::make_unique<TestEffectAlgorithm>(1, 1, "Delay"), false);
    registry->RegisterNewEffectAlgorithm(std::make_unique<TestEffectAlgorithm>(2, 2, "Secret"), true);

    // The maximum counts the hidden entry at index 2, so code that walks from minimum to maximum
    // has to ask IsValidValue() about each index or use GetValidValues().
    EXPECT_EQ(ParamDescEffectType.GetMaxValue(), 2);
    EXPECT_TRUE(ParamDescEffectType.IsValidValue(EffectTypeIndex(1)));
    EXPECT_FALSE(ParamDescEffectType.IsValidValue(EffectTypeIndex(2)));
    std::vector<ParameterValue> valid;
    ASSERT_TRUE(ParamDescEffectType.GetValidValues(valid));
    EXPECT_EQ(valid, (std::vector<ParameterValue>{EffectTypeIndex(0), EffectTypeIndex(1)}));
    // A stored hidden algorithm still recalls as itself.
    EXPECT_EQ(ParamDescEffectType.ConvertValueToText(EffectTypeIndex(2)), "Secret");
    EXPECT_EQ(ParamDescEffectType.ConvertValueFromStorage(ParameterValue::Uuid(VelkUuid::Effect(2))),
              EffectTypeIndex(2));
}

TEST(EffectAlgorithmManager, AlgorithmsOfOneTypeKeepTheirOwnIndicesAndTheTypeMapKeepsTheFirst)
{
    FreshEffectRegistry registry;
    auto first = std::make_unique<TestEffectAlgorithm>(3, 7, "Reverb A");
    auto second = std::make_unique<TestEffectAlgorithm>(4, 7, "Reverb B");
    // The plain pointers are taken before the moves below. The registry owns the algorithms from
    // then on, and the pointers stay good until the guard deletes it at the end of the test.
    EffectAlgorithmBase* firstAlgorithm = first.get();
    EffectAlgorithmBase* secondAlgorithm = second.get();
    // This is also the index of the bypass, so an index of 0 does not tell whether an algorithm
    // has been registered.
    EXPECT_EQ(firstAlgorithm->GetIndex(), 0); // until registered
    registry->RegisterNewEffectAlgorithm(std::move(first), false);
    registry->RegisterNewEffectAlgorithm(std::move(second), false);

    EXPECT_EQ(firstAlgorithm->GetIndex(), 1);
    EXPECT_EQ(secondAlgorithm->GetIndex(), 2);
    // Both algorithms have type 7, and the later registration does not replace the first one's
    // entry. The second can be reached by its index 2 or its UUID, but not by its type.
    EXPECT_EQ(registry->GetEffectAlgorithmIndexForType(7), 1);
    EXPECT_EQ(registry->GetEffectAlgorithmIndexForType(0), 0);
    // The lookups fail in different ways: an unknown type gives -1, an unknown UUID gives the
    // bypass, and an index out of range gives null. Callers have to check for the result that
    // belongs to their lookup.
    EXPECT_EQ(registry->GetEffectAlgorithmIndexForType(8), -1);
    EXPECT_EQ(registry->GetEffectAlgorithm(Poco::UUID(VelkUuid::Effect(4))), secondAlgorithm);
    EXPECT_EQ(registry->GetEffectAlgorithm(Poco::UUID(VelkUuid::Effect(9))), registry->GetEffectAlgorithmAt(0));
    EXPECT_EQ(registry->GetEffectAlgorithmAt(3), nullptr);
    EXPECT_EQ(registry->GetEffectAlgorithmAt(-1), nullptr);
}

TEST(EffectAlgorithmBypass, AnswersAsTheOffAlgorithm)
{
    FreshEffectRegistry registry;
    const EffectAlgorithmBase* bypass = registry->GetEffectAlgorithmAt(0);
    // The cast gives null for any other class. The assertion ends the test there, before the
    // pointer is used.
    ASSERT_NE(dynamic_cast<const Orvane::EffectAlgorithmBypass*>(bypass), nullptr);
    EXPECT_EQ(bypass->GetEffectAlgorithmUuid(), VelkUuid::Effect(0));
    EXPECT_STREQ(bypass->GetEffectAlgorithmName(), "Off");
    // Null stands for no category, and the effect then reports its name alone as an additional
    // type.
    EXPECT_EQ(bypass->GetEffectAlgorithmCategory(), nullptr);
    EXPECT_EQ(bypass->GetEffectAlgorithmType(), 0);
    EXPECT_EQ(bypass->GetEffectAlgorithmCost(), 0);
    EXPECT_EQ(bypass->GetDelayLength(), 0);
    // The test buffers for audio-rate parameters are sized by this:
    // sizeof(EffectBaseAudioRateParams) plus these 32 bytes.
    EXPECT_EQ(bypass->GetEffectAlgorithmSpecificAudioRateParamsSize(), 32u);
    EXPECT_TRUE(bypass->RequiresDelayLineClearing());
    EXPECT_TRUE(bypass->RequiresPlacementBufferClearing());
    EXPECT_FALSE(registry->IsEffectAlgorithmHidden(0));
}

TEST(EffectBypass, HasNoParametersIsNeverEnabledAndPassesTheDrySignal)
{
    FreshEffectRegistry registry;
    const EffectAlgorithmBase* bypass = registry->GetEffectAlgorithmAt(0);
    // The configuration has no owner, so nothing in this test may ask the effect for its context.
    const std::unique_ptr<EffectBase> effect = bypass->CreateEffect(EffectSlotConfiguration(bypass, nullptr));
    EXPECT_STREQ(effect->GetName(), "");
    EXPECT_EQ(effect->GetNumChildObjects(), 0);
    EXPECT_FALSE(effect->IsEffectEnabled());
    EXPECT_FALSE(effect->ProcessEnableParam(nullptr));

    // The parameters are constructed inside this buffer, which needs the room for the base part
    // and the algorithm's own 32 bytes. The test ends their life with an explicit destructor call;
    // a delete would try to free stack memory.
    alignas(16) unsigned char memory[sizeof(EffectBaseAudioRateParams) + 32];
    EffectBaseAudioRateParams* params = bypass->CreateEffectAudioRateParams(memory);
    // Starting values that differ from the expected ones prove that all four gains get written.
    params->mWetGainQ31 = params->mDryGainQ31 = 12345;
    params->mWetGain = params->mDryGain = 0.5f;
    effect->UpdateWetDryCoeffs(nullptr, params);
    EXPECT_EQ(params->mWetGainQ31, 0);
    // Full gain in Q31 is the largest 32-bit value, a little below 1.0, because the format cannot
    // hold 1.0 itself. The float gain below is exactly 1.0.
    EXPECT_EQ(params->mDryGainQ31, 0x7FFFFFFF);
    EXPECT_EQ(params->mWetGain, 0.0f);
    EXPECT_EQ(params->mDryGain, 1.0f);

    VelkProtocolMessage::ObjectInfo info;
    // An entry that is already there shows that the call appends to the list and does not replace
    // it.
    info.add_additional_type("Program");
    effect->UpdateManagedObjectInfo(info);
    EXPECT_EQ(std::vector<std::string>(info.additional_type().begin(), info.additional_type().end()),
              (std::vector<std::string>{"Program", "Off"}));
    params->~EffectBaseAudioRateParams();
}

TEST(BypassEffectAudioRateParams, CloneCopiesTheGainsIntoTheGivenMemory)
{
    Orvane::EffectAlgorithmBypass bypass;
    alignas(16) unsigned char memory[sizeof(EffectBaseAudioRateParams) + 32];
    alignas(16) unsigned char copyMemory[sizeof(EffectBaseAudioRateParams) + 32];
    EffectBaseAudioRateParams* params = bypass.CreateEffectAudioRateParams(memory);
    EXPECT_EQ(static_cast<void*>(params), static_cast<void*>(memory));
    // The bypass gains are constants, so no modulation values are needed and null will do.
    EffectBase::UpdateWetDryCoeffsBypass(nullptr, params);
    // Changed after the bypass gains were set, where the wet gain was 0. A clone that merely set
    // up the bypass again would give 0 here instead of 0.25.
    params->mWetGain = 0.25f;

    EffectBaseAudioRateParams* copy = params->Clone(copyMemory);
    EXPECT_EQ(static_cast<void*>(copy), static_cast<void*>(copyMemory));
    EXPECT_EQ(copy->mWetGainQ31, 0);
    EXPECT_EQ(copy->mDryGainQ31, 0x7FFFFFFF);
    EXPECT_EQ(copy->mWetGain, 0.25f);
    EXPECT_EQ(copy->mDryGain, 1.0f);
    copy->~EffectBaseAudioRateParams();
    params->~EffectBaseAudioRateParams();
}

TEST(BypassEffectDsp, CopiesItsInputWhileTheSlotIsActiveAndOutputsSilenceOtherwise)
{
    using Signal = Orvane::StereoAudioSignal<float, 64>;
    Orvane::EffectAlgorithmBypass bypass;
    // CreateEffectDsp() constructs the object in this memory, so the size is that of the concrete
    // class and not of EffectDspBase.
    alignas(16) unsigned char memory[sizeof(Orvane::BypassEffectDsp)];
    Orvane::EffectDspBase* dsp = bypass.CreateEffectDsp(memory);
    Orvane::EffectSlotDsp slot;
    dsp->DoInitialize(slot);

    Signal in;
    // Frame 3, for example, is {3.5, -3}, so swapped channels or shifted frames would show. The
    // second channel of frame 0 is -0.0, whose sign the bytewise comparison sees too.
    for(int i = 0; i < 64; ++i)
        in.frames[i] = {float(i) + 0.5f, -float(i)};
    Signal out;
    // Filled with a non-zero pattern, so that the silence below must have been written by
    // Process().
    std::memset(&out, 0x7F, sizeof(out));
    dsp->Process(slot, in, &out);
    const Signal zeros{};
    EXPECT_EQ(std::memcmp(&out, &zeros, sizeof(Signal)), 0) << "inactive";

    slot.SetActive(true);
    dsp->Process(nullptr, slot, in, &out); // the context form reaches the same processing
    EXPECT_EQ(std::memcmp(&out, &in, sizeof(Signal)), 0) << "active";

    slot.SetActive(false);
    // This overwrites the input with silence and therefore has to come after the comparison that
    // still needs the signal.
    dsp->Process(slot, in, &in); // in place
    EXPECT_EQ(std::memcmp(&in, &zeros, sizeof(Signal)), 0) << "inactive in place";
    dsp->~EffectDspBase();
}

TEST(EffectBase, RegistersEnableAndWetDryOnlyForTheirFeatureFlags)
{
    using Orvane::WetDryPercentParameterDescriptor;
    // The type matters just where the wet/dry flag is set. A null descriptor belongs to the cases
    // without a Wet/Dry child and is not compared.
    const struct
    {
        const char* name;
        EffectBase::FeatureFlags features;
        EffectBase::WetDryParamType type;
        std::vector<std::string> children;
        const Orvane::ParameterDescriptor* wetDryDescriptor;
    } cases[] = {
        {"none", EffectBase::kNoFeatures, EffectBase::WetDryBipolar, {}, nullptr},
        {"enable", EffectBase::kFeatureEnable, EffectBase::WetDryBipolar, {"Enable"}, nullptr},
        {"unipolar wet/dry",
         EffectBase::kFeatureWetDry,
         EffectBase::WetDryUnipolar,
         {"Wet/Dry"},
         &WetDryPercentParameterDescriptor::UnipolarInstance},
        {"both, bipolar",
         EffectBase::kFeatureEnable | EffectBase::kFeatureWetDry,
         EffectBase::WetDryBipolar,
         {"Enable", "Wet/Dry"},
         &WetDryPercentParameterDescriptor::BipolarInstance},
    };
    for(const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        FeatureEffect effect(EffectSlotConfiguration(nullptr, nullptr), c.type, 30, c.features);
        EXPECT_EQ(EffectChildNames(effect), c.children);
        // An effect without an Enable child counts as enabled, and one with it starts enabled, so
        // this holds for all four cases.
        EXPECT_TRUE(effect.IsEffectEnabled());
        // The lookup gives null when the feature was not requested. The comparison of the names
        // above makes sure that this block is not skipped by mistake.
        if(Orvane::Object* enable = effect.GetMutableChildObject("Enable"))
        {
            EXPECT_EQ(enable->GetParameterDescriptor(), &Orvane::BoolParameterDescriptor::NonModulatableInstance);
            enable->SetValue(ParameterValue::Int32(0), Orvane::Object::Internal);
            EXPECT_FALSE(effect.IsEffectEnabled());
            EXPECT_FALSE(effect.ProcessEnableParam(nullptr));
        }
        if(Orvane::Object* wetDry = effect.GetMutableChildObject("Wet/Dry"))
        {
            EXPECT_EQ(wetDry->GetParameterDescriptor(), c.wetDryDescriptor);
            EXPECT_EQ(wetDry->GetValue(), ParameterValue::Int32(30));
        }
    }
}

TEST(EffectBase, ReportsTheAlgorithmsCategoryAndNameAndReachesTheContextThroughItsConfiguration)
{
    TestEffectAlgorithm categorized(6, 6, "Plate", "Reverb");
    Orvane::Context context;
    const Orvane::Performance owner(&context);
    // The configuration refers to algorithm and owner by pointer, so both are declared before the
    // effect and outlive it.
    const std::unique_ptr<EffectBase> effect = categorized.CreateEffect(EffectSlotConfiguration(&categorized, &owner));

    VelkProtocolMessage::ObjectInfo info;
    effect->UpdateManagedObjectInfo(info);
    EXPECT_EQ(std::vector<std::string>(info.additional_type().begin(), info.additional_type().end()),
              (std::vector<std::string>{"Reverb", "Plate"}));
    EXPECT_EQ(effect->GetContext(), &context);
    EXPECT_EQ(effect->GetConfiguration().mAlgorithm, &categorized);

    auto* recording = static_cast<FeatureEffect*>(effect.get());
    // The three-argument form ends up in the two-argument override, which counts the call once and
    // ignores its null arguments.
    recording->DoProcessSubRate(nullptr, nullptr, nullptr);
    EXPECT_EQ(recording->subRateCalls, 1);
}
