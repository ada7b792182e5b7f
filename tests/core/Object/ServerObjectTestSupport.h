#pragma once
#include "Object/Context.h"
#include "Object/ServerObject.h"
#include "Parameter/ParameterDescriptor.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace ServerObjectTest
{
using Orvane::Context;
using Orvane::Object;
using Orvane::ParameterValue;
using Orvane::ServerObject;

/** Integers 0 ... 100; 13 is refused; smoothing as the caller says. */
class PercentDescriptor : public Orvane::ParameterDescriptor
{
public:
    explicit PercentDescriptor(bool undoable = true) : ParameterDescriptor("Percent"), allowUndo(undoable) {}

    ParameterType GetParameterType() const override { return NumericInt; }
    int GetMinValue() const override { return 0; }
    int GetMaxValue() const override { return 100; }
    void ClipValue(ParameterValue& v) const override
    {
        if(v.GetType() == ParameterValue::Type::Int32)
            v = ParameterValue::Int32(std::clamp(v.GetInt32(), 0, 100));
    }
    bool IsValidValue(const ParameterValue& v) const override
    {
        return v.GetType() == ParameterValue::Type::Int32 && v.GetInt32() != 13;
    }
    bool AllowUndo() const override { return allowUndo; }
    ParameterValue ConvertTextToValue(const std::string& text) const override
    {
        return ParameterValue::Int32(std::stoi(text));
    }
    std::string ConvertValueToText(const ParameterValue& v) const override { return std::to_string(v.ToInt32()); }

private:
    bool allowUndo;
};

/** A root of a context: answers the context, says whether it sounds and whether edits must pause the sub-rate
    side. */
class TestRoot : public ServerObject
{
public:
    explicit TestRoot(Context* rootContext, const char* name = "") : ServerObject(name), context(rootContext) {}
    ~TestRoot() override
    {
        // Children are members of the test, not of the root.
        if(const int count = GetNumChildObjects(); count > 0)
            RemoveChildObject(0, count, false);
    }

    Context* GetContext() const override { return context; }
    bool IsSounding() const override { return sounding; }
    bool CanPerformEditWithoutPausingSubrate() const override { return !pausesSubrate; }

    Context* context;
    std::atomic<bool> sounding{false};
    std::atomic<bool> pausesSubrate{false};
};

/** A server object that holds a value (when given a descriptor) and creates children named by their number. */
class ValueObject : public ServerObject
{
public:
    explicit ValueObject(const char* name, const Orvane::ParameterDescriptor* valueDescriptor = nullptr)
        : ServerObject(name), descriptor(valueDescriptor), value(ParameterValue::Int32(0))
    {
    }
    ~ValueObject() override
    {
        // The smoother and queued edits write into `value`: out of their reach before the value goes.
        PrepareForDestruction();
        // Children it created are its own.
        if(!names.empty() && GetNumChildObjects() > 0)
            RemoveChildObject(0, GetNumChildObjects(), true);
    }

    const Orvane::ParameterDescriptor* GetParameterDescriptor() const override
    {
        return descriptor != nullptr ? descriptor : ServerObject::GetParameterDescriptor();
    }
    ParameterValue GetValue() const override { return descriptor != nullptr ? value : ParameterValue(); }
    void SetParameterValueInternal(const ParameterValue& newValue) override { value = newValue; }
    bool IsSynthesisParameter() const override { return synthesis; }

    int DoCreateChildObjects(int index, int count) override
    {
        std::vector<Object*> created;
        for(int i = 0; i < count; ++i)
        {
            names.push_back(std::make_unique<std::string>("child" + std::to_string(nextChild++)));
            created.push_back(new ValueObject(names.back()->c_str()));
        }
        AddChildObjects(created.data(), count, index);
        return count;
    }

    const Orvane::ParameterDescriptor* descriptor;
    ParameterValue value;
    bool synthesis = false;
    int nextChild = 0;
    std::vector<std::unique_ptr<std::string>> names; // names must outlive the children
};
} // namespace ServerObjectTest
