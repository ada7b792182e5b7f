#pragma once
#include "ServerObjectTestSupport.h"

#include "Object/NamedDynamicTypedObject.h"
#include "Object/StorableServerObject.h"
#include "Object/UndoActions.h"
#include "Object/UndoManager.h"
#include "Parameter/BasicParameterDescriptor.h"
#include "Parameter/Descriptors/BoolParameterDescriptor.h"
#include "Parameter/StorageConverters/TableMappingStorageConverter.h"
#include "SubRate/Components/Modulator/Modulator.pb.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace DynamicTypedObjectTest
{
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::ServerObject;
using ModulatorMessage = VelkProtocolMessage::Modulator;

/** The inner kinds of the test slot: 0 "Off" (no parameters), 1 "Tracker" with an int "Level" (0 ... 10000,
    smoothed) stored in key_track,
    2 "Generator" with a flag "Random" stored in number_generator. */
class TestInner : public ServerObject
{
public:
    explicit TestInner(int innerKind) : ServerObject(""), kind(innerKind)
    {
        if(kind == 1)
            RegisterParameter(level, "Level", &levelDescriptor, ParameterValue::Int32(0), Enabled);
        else if(kind == 2)
            RegisterParameter(random, "Random", &Orvane::BoolParameterDescriptor::NonModulatableInstance,
                              ParameterValue::Int32(0), Enabled);
    }

    const int kind;
    Orvane::IntParameter level;
    Orvane::BoolParameter random;
    static inline Orvane::IntegerParameterDescriptor levelDescriptor{
        "Test Level", 0, 10000, nullptr, Orvane::ParameterDescriptor::NumericInt, nullptr, false, true};
};

using TypeStorage = Orvane::TableMappingStorageConverter<ModulatorMessage::ModulatorTypeCase, int, 3, 0>;
inline const TypeStorage testTypeStorage({ModulatorMessage::MODULATOR_TYPE_NOT_SET, ModulatorMessage::kKeyTrack,
                                          ModulatorMessage::kNumberGenerator});
inline Orvane::BasicParameterDescriptor testTypeDescriptor("Test Slot Type", 0, 2, nullptr,
                                                           Orvane::ParameterDescriptor::StringList, &testTypeStorage,
                                                           false, false);

using NamedSlotBase = Orvane::NamedDynamicTypedObject<TestInner, int, Orvane::TypeChangeAction>;

/** A named slot with one parameter of its own ("Enable"), stored as a Modulator message (name, enable, the kind's
    field). It logs its type-change hooks. Its recall sets the type, then the name when the message has one. */
class NamedTestSlot : public Orvane::StorableServerObject<ModulatorMessage, NamedSlotBase, false>
{
public:
    explicit NamedTestSlot(const char* name) : StorableServerObject(name)
    {
        RegisterParameter(enable, "Enable", &Orvane::BoolParameterDescriptor::NonModulatableInstance,
                          ParameterValue::Int32(1), Enabled);
        InitializeType(&testTypeDescriptor, 0);
    }

    TestInner* CreateObjectOfType(int type) override { return new TestInner(type == 1 || type == 2 ? type : 0); }
    std::string GetDefaultName() const override
    {
        static const char* const names[] = {"Off", "Tracker", "Generator"};
        return names[GetDynamicObject()->kind];
    }

    void AboutToDeleteOldObjectOnTypeChange(TestInner* old) override
    {
        log.push_back(std::string("AboutToDelete old:") + (old == previous ? "yes" : "no") +
                      " inPlace:" + (GetMutableChildObject(GetNumChildObjects() - 1) != old ? "yes" : "no"));
    }
    void NewObjectCreatedOnTypeChange(TestInner* created) override
    {
        log.push_back("Created current:" + std::string(created == GetDynamicObject() ? "yes" : "no"));
    }
    void NewObjectInstalledOnTypeChange(TestInner*) override { log.push_back("Installed"); }

    void Store(ModulatorMessage& message) const override
    {
        message.set_name(mName.GetRawValue());
        enable.StoreParameter(message.mutable_enable());
        const TestInner* inner = GetDynamicObject();
        if(inner->kind == 1)
            inner->level.StoreParameter(message.mutable_key_track()->mutable_low_key());
        else if(inner->kind == 2)
            inner->random.StoreParameter(message.mutable_number_generator()->mutable_random());
    }
    void Recall(const ModulatorMessage& message) override
    {
        mType.SetValueFromStorage(ParameterValue::Int32(message.modulator_type_case()));
        if(!message.name().empty())
            mName.SetValue(ParameterValue::String(message.name()), Internal);
        enable.RecallParameter(message.enable());
        TestInner* inner = GetDynamicObject();
        if(inner->kind == 1)
            inner->level.RecallParameter(message.key_track().low_key());
        else if(inner->kind == 2)
            inner->random.RecallParameter(message.number_generator().random());
    }

    std::string Name() const { return mName.GetRawValue(); }
    Object& NameParameter() { return mName; }

    Orvane::BoolParameter enable;
    std::vector<std::string> log;
    const TestInner* previous = nullptr; // the object a test expects to be replaced
};

/** A root of a context with an undo manager that records the pause changes reported to it, and where and when
    they arrived. */
class PauseRecordingRoot : public ServerObjectTest::TestRoot
{
public:
    explicit PauseRecordingRoot(Orvane::Context* rootContext) : TestRoot(rootContext) { sounding = true; }

    Orvane::UndoManagerBase* GetUndoManager() const override { return &undoManager; }
    void HandleChildSubratePauseCountChange(int delta) override
    {
        pauseSum += delta;
        if(delta > 0)
            ++pausePeriods;
        if(observer)
            observer(delta);
    }

    mutable Orvane::UndoManager undoManager{30000, 30};
    std::atomic<int> pauseSum{0};
    std::atomic<int> pausePeriods{0};
    std::function<void(int)> observer; // set before the pauses it hears, called on the thread that reports
};

/** Logs the child changes of the slots and the deletion of the objects it listens to, each with what `probe` says
    at that moment. */
class ChangeLog : public Object::Listener
{
public:
    ChangeLog(std::vector<std::string>& entries, std::function<std::string()> readProbe = {})
        : log(entries), probe(std::move(readProbe))
    {
    }

    void ChildAboutToChange(Object*, int index, Object*) override { Add("AboutToChange " + std::to_string(index)); }
    void ChildChanged(Object*, int index, Object*) override { Add("Changed " + std::to_string(index)); }
    void ObjectDeleted(Object*) override { Add("Deleted"); }

private:
    void Add(const std::string& entry) { log.push_back(probe ? entry + " " + probe() : entry); }

    std::vector<std::string>& log;
    std::function<std::string()> probe;
};
} // namespace DynamicTypedObjectTest
