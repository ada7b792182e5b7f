#pragma once
#include "Object/DynamicSizeObjectGroupBase.h"

#include <atomic>

namespace VelkProtocolMessage
{
class ModulationList;
}

namespace Orvane
{
/** A server object that holds one value governed by a parameter descriptor; when the descriptor can modulate, its
    children are the modulation routings acting on it (Modulation, at most 31). Owners register their parameters
    with a static name, a descriptor, a default value and an enablement (ServerObject::RegisterParameter).
    Threads: as ServerObject; the descriptor may be read on the sub-rate thread while a control thread replaces
    it. */
class ParameterBase : public DynamicSizeObjectGroupBase
{
public:
    static constexpr int kMaxNumModulations = 31;

    explicit ParameterBase(const char* name = nullptr);
    ~ParameterBase() override;

    /** Stores the name pointer, the enablement, the descriptor (null: the dummy one) and the default value (through
        SetParameterValueInternal). No notification. */
    void InitializeValue(const char* name, const ParameterDescriptor* descriptor, const ParameterValue& defaultValue,
                         Enablement enablement);
    /** A different descriptor: stored and announced, the value clipped into it (Internal), and the modulations told
        so that they follow its intensity range. */
    void SetParameterDescriptor(const ParameterDescriptor* descriptor);
    /** Appends one message per modulation when the descriptor can modulate. */
    void StoreModulations(VelkProtocolMessage::ModulationList* list) const;
    /** Only when the descriptor can modulate: replaces the modulations by those of the list (at most 31). */
    void RecallModulations(const VelkProtocolMessage::ModulationList& list);

    const char* GetChildStorageTypeName() const override; // "Modulation"
    const ParameterDescriptor* GetParameterDescriptor() const override;
    void TransferParameterValuesWithModulations(const Object* source) override;
    int GetNumCreatableChildObjects(int requested) const override; // 0 when the descriptor cannot modulate
    int GetMaxNumObjects() const override;                         // 31
    Object* ConstructChildObject(int index) override;              // a new Modulation

protected:
    /** Called after a new descriptor was stored (at initialization too), before the value is set again. */
    virtual void ParameterDescriptorAssigned() {}

private:
    std::atomic<const ParameterDescriptor*> parameterDescriptor;
};
} // namespace Orvane
