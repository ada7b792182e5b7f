#pragma once
#include "Parameter/LinkedValueGroup.h"
#include "Parameter/LinkedValueObject.h"

namespace VelkProtocolMessage
{
class DiscreteRange;
class FloatDiscreteRange;
} // namespace VelkProtocolMessage

namespace Orvane
{
/** A range of two linked int parameters, "minimum" and "maximum", that keep minimum <= maximum: an edit of one
    bound past the other stops at it. Resets and recalls set both bounds with the linking off.
    Threads: as ServerObject. */
class DiscreteRange : public LinkedValueGroup
{
public:
    explicit DiscreteRange(const char* name);
    ~DiscreteRange() override;

    /** Registers both bounds with the descriptor, its minimum and maximum as defaults, enabled. */
    void Initialize(const char* minimumName, const char* maximumName, const ParameterDescriptor* descriptor);

    /** Both bounds to the descriptor's limits, without modulations. */
    virtual void Reset();
    /** A bound that the message lacks takes the descriptor's limit and loses its modulations. */
    virtual void Recall(const VelkProtocolMessage::DiscreteRange& message);
    virtual void Recall(const VelkProtocolMessage::FloatDiscreteRange& message);
    void Store(VelkProtocolMessage::DiscreteRange& message) const;

    void HandleChildLinkedValueAboutToChange(Object* child, ParameterValue& newValue) override;

    LinkedValueObject& GetMinimum() { return minimum; }
    LinkedValueObject& GetMaximum() { return maximum; }
    int GetMinimumValue() const { return minimum.GetRawValue(); }
    int GetMaximumValue() const { return maximum.GetRawValue(); }

protected:
    /** The parameter's descriptor minimum (or maximum), its modulations deleted (Internal). */
    static void ResetToLimit(LinkedValueObject& bound, bool toMaximum);

    LinkedValueObject minimum;
    LinkedValueObject maximum;

private:
    template <class Message>
    void RecallBounds(const Message& message);
};
} // namespace Orvane
