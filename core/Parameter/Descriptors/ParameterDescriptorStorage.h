#pragma once

#include "Parameter/ParameterControlTaper.h"
#include "Parameter/ParameterDescriptor.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace VelkProtocolMessage
{
class ParameterDescriptor;
}

namespace Orvane
{
/** A descriptor whose description is recalled from the stored or transmitted message
    VelkProtocolMessage::ParameterDescriptor; the client's descriptor proxies keep theirs in one. It converts
    nothing itself (no text, storage form as is). Until the first recall: no name, NumericInt, range 0 ... 0.
    Read from any thread; Recall must not run while others read the same storage (its owner locks). */
class ParameterDescriptorStorage : public ParameterDescriptor
{
public:
    ParameterDescriptorStorage();

    /** Replaces the whole description with the message's. Missing fields recall as the message's defaults (an
        absent minimum or maximum as a null value, which reads as 0); an unknown type as NumericInt; a negative
        maximum text length as 0. A message without a taper, or with one of no known kind, keeps the taper. */
    virtual void Recall(const VelkProtocolMessage::ParameterDescriptor& message);

    ParameterValue GetMinValueAsParameterValue() const override; // a copy of the stored minimum
    ParameterValue GetMaxValueAsParameterValue() const override; // a copy of the stored maximum
    int GetMinValue() const override;                            // the stored minimum when it is Int32, else 0
    int GetMaxValue() const override;                            // the stored maximum when it is Int32, else 0
    bool AllowUndo() const override;
    ParameterType GetParameterType() const override;
    bool CanModulate() const override;
    int GetMaxTextLength() const override;
    std::string GetUnitText() const override;
    int GetNumValueGroups() const override;
    const char* GetValueGroupName(int index) const override;                   // the empty text outside 0 ... count - 1
    ParameterValue ConvertTextToValue(const std::string& text) const override; // Int32(0)
    std::string ConvertValueToText(const ParameterValue& value) const override; // the empty text

    /** The recalled taper (may be empty). The storage does not map control positions through it; its owner
        hands it out from its own GetControlTaper. */
    const boost::shared_ptr<ParameterControlTaper>& GetStoredControlTaper() const { return controlTaper; }

private:
    ParameterType parameterType = NumericInt;
    ParameterValue minValue = ParameterValue::Int32(0);
    ParameterValue maxValue = ParameterValue::Int32(0);
    int maxTextLength = 0;
    bool canModulate = false;
    bool allowUndo = true;
    std::string unitText;
    std::string nameText; // the base's name points into it
    std::vector<std::string> valueGroupNames;
    boost::shared_ptr<ParameterControlTaper> controlTaper;
};
} // namespace Orvane
