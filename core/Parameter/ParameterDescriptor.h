#pragma once
#include "Util/ListenerList.h"

#include "Parameter/ParameterValue.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Orvane
{
class Object;
class ParameterControlTaper;

/** Describes the values an object's value may take: its type and range, which values are valid, how values are
    clipped, stepped, shown as text and read back, stored, and mapped to and from a control's position (0 ... 1),
    plus modulation limits and value groups. Descriptors are shared by many objects and live for the whole run;
    objects only point to them.
    The description is read-only after construction and may be read from any thread; listeners may be added,
    removed and notified from any thread (the listener list has its own lock, released around every call). */
class ParameterDescriptor
{
public:
    /** Hears that a descriptor's description changed or that the descriptor goes away. Called on the thread
        that notifies, without any lock of the descriptor held. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        /** What the descriptor describes (its range, its value list, ...) changed. */
        virtual void ParameterDescriptorChanged(const ParameterDescriptor* descriptor) = 0;
        /** The descriptor is being destroyed; it must not be used once this returns. */
        virtual void ParameterDescriptorDeleted(const ParameterDescriptor* descriptor);
    };

    /** A listener callback that Notify calls on every listener, such as &Listener::ParameterDescriptorChanged. */
    using ListenerCallback = void (Listener::*)(const ParameterDescriptor*);

    /** The internal numbering; the stored numbering differs from DatabaseUuidSelector on (see
        ParameterTypeStorageConverter). */
    enum ParameterType
    {
        NumericInt = 0,
        NumericFloat = 1,
        String = 2,
        StringList = 3,
        Toggle = 4,
        DatabaseSelector = 5,
        DatabaseUuidSelector = 6,
        ObjectAlias = 7,
        ObjectSelector = 8,
    };

    /** name is not copied: it must outlive the descriptor. */
    explicit constexpr ParameterDescriptor(const char* name = "") : name(name != nullptr ? name : "") {}
    /** Tells every listener ParameterDescriptorDeleted. */
    virtual ~ParameterDescriptor();

    ParameterDescriptor(const ParameterDescriptor&) = delete;
    ParameterDescriptor& operator=(const ParameterDescriptor&) = delete;

    uint64_t GetId() const { return id; } // 0 unless a registry or a proxy gave one
    const char* GetName() const { return name; }

    // A listener is listed once; removing one that is not listed does nothing. Listening does not change the
    // description, so these work on shared (const) descriptors.
    void AddListener(Listener* listener) const;
    void RemoveListener(Listener* listener) const;

    virtual ParameterValue GetMinValueAsParameterValue() const; // Int32(GetMinValue())
    virtual ParameterValue GetMaxValueAsParameterValue() const; // Int32(GetMaxValue())
    virtual int GetMinValue() const;                            // 0
    virtual int GetMaxValue() const;                            // 0
    virtual void ClipValue(ParameterValue& value) const;        // leaves the value as it is

    /** Every integer of GetMinValue() ... GetMaxValue() that IsValidValue accepts, ascending. False (and an empty
        list) for a range of more than kMaxValidValues integers. */
    virtual bool GetValidValues(std::vector<ParameterValue>& values) const;
    virtual int GetCoarseChangeMultiplier() const; // 1

    /** The value moved by steps: by single units, or coarsely (a 250th of the control travel, quantized, on
        ranges of 250 values or more when the coarse multiplier is 1; else steps × the coarse multiplier).
        Not clipped; whoever sets the value clips it. */
    virtual ParameterValue GetValueWithRelativeSteps(const ParameterValue& value, int steps, bool coarse) const;

    virtual bool ShouldSmooth() const;                            // exactly for NumericInt
    virtual bool AllowUndo() const;                               // true
    virtual bool IsValidValue(const ParameterValue& value) const; // true
    virtual ParameterType GetParameterType() const = 0;
    virtual bool CanModulate() const;                                            // false
    virtual const ParameterDescriptor* GetModulationIntensityDescriptor() const; // null
    virtual Object* GetModulationSourceObject(int sourceId) const;               // null
    virtual const ParameterControlTaper* GetControlTaper() const;                // null: positions map linearly
    virtual int GetMinValueForModulation() const;                                // GetMinValue()
    virtual int GetMaxValueForModulation() const;                                // GetMaxValue()
    virtual ParameterValue ConvertTextToValue(const std::string& text) const = 0;
    virtual std::string ConvertValueToText(const ParameterValue& value) const = 0;
    virtual int GetMaxTextLength() const; // 0
    virtual std::string GetUnitText() const;
    virtual int GetValueGroupForParameterValue(const ParameterValue& value) const;     // 0
    virtual int GetNumValueGroups() const;                                             // 0
    virtual const char* GetValueGroupName(int index) const;                            // the empty text
    virtual ParameterValue ConvertValueToStorage(const ParameterValue& value) const;   // a copy
    virtual ParameterValue ConvertValueFromStorage(const ParameterValue& value) const; // a copy
    /** The sound-database data types of the values, a list ending with 0; null for none. */
    virtual const int32_t* GetAssociatedDatabaseTypes() const;
    virtual Object* GetAssociatedRootObject() const;           // null
    virtual bool IsAssociatedLeafObject(Object* object) const; // false
    /** Calls member on every listener with this descriptor. */
    virtual void Notify(ListenerCallback member) const;

    /** The value a control at position selects. position is clamped to 0 ... 1 (NaN counts as 0). With quantize
        the value is rounded to a step that suits the control's resolution; scale is the control's travel
        relative to an ordinary one (1 for ordinary use) and widens a taper's flat zones. */
    ParameterValue TransformControlPositionToValue(float position, bool quantize, float scale) const;
    /** The control position (0 ... 1) of a value; the value is first clamped into the range. */
    float TransformValueToControlPosition(const ParameterValue& value) const;

    static constexpr int64_t kMaxValidValues = 1 << 20;

protected:
    uint64_t id = 0;
    const char* name;
    /** Ascending list of the only values a control may select; empty for an ordinary range. */
    std::vector<int> allowedValues;

private:
    mutable ListenerList<Listener> listeners;
};
} // namespace Orvane
