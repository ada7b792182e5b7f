/*
 * Holds a parameter's description as plain members that Recall fills from a protocol message and
 * the getters hand out. Recall writes them one after another without a lock, so a reader running
 * alongside could see old and new fields mixed. The two text conversions ignore their input.
 */
#include "Parameter/Descriptors/ParameterDescriptorStorage.h"

#include "Parameter/ParameterDescriptor.pb.h"
#include "Parameter/StorageConverters/ParameterTypeStorageConverter.h"

#include <algorithm>

namespace Orvane
{
ParameterDescriptorStorage::ParameterDescriptorStorage()
{
    // The base is constructed before nameText exists, so the name pointer is set here, to an empty
    // text.
    name = nameText.c_str();
}

void ParameterDescriptorStorage::Recall(const VelkProtocolMessage::ParameterDescriptor& message)
{
    nameText = message.name();
    // Assigning nameText can move its characters, so the pointer is taken afresh; one handed out
    // earlier may be stale after a recall.
    name = nameText.c_str();

    minValue.FromMessageValue(message.min_value());
    maxValue.FromMessageValue(message.max_value());

    canModulate = message.can_modulate();
    allowUndo = message.allow_undo();
    unitText = message.unit_text();

    // The converter receives this descriptor while the fields assigned further down still hold
    // their earlier values.
    const ParameterValue type =
        sParameterTypeStorageConverter.ConvertValueFromStorage(*this, ParameterValue::Int32(message.type()));
    parameterType = (ParameterType) type.GetInt32();

    maxTextLength = std::max(message.max_text_length(), 0);

    if(message.has_control_taper())
    {
        boost::shared_ptr<ParameterControlTaper> recalled =
            ParameterControlTaper::CreateAndRecall(message.control_taper());
        // Swaps the pointer, not the taper's content, so a holder of a copied pointer keeps the
        // earlier taper alive.
        if(recalled)
            controlTaper = recalled;
    }

    valueGroupNames.assign(message.value_group_name().begin(), message.value_group_name().end());
}

ParameterValue ParameterDescriptorStorage::GetMinValueAsParameterValue() const
{
    return minValue;
}

ParameterValue ParameterDescriptorStorage::GetMaxValueAsParameterValue() const
{
    return maxValue;
}

int ParameterDescriptorStorage::GetMinValue() const
{
    return minValue.GetInt32();
}

int ParameterDescriptorStorage::GetMaxValue() const
{
    return maxValue.GetInt32();
}

bool ParameterDescriptorStorage::AllowUndo() const
{
    return allowUndo;
}

ParameterDescriptor::ParameterType ParameterDescriptorStorage::GetParameterType() const
{
    return parameterType;
}

bool ParameterDescriptorStorage::CanModulate() const
{
    return canModulate;
}

int ParameterDescriptorStorage::GetMaxTextLength() const
{
    return maxTextLength;
}

std::string ParameterDescriptorStorage::GetUnitText() const
{
    return unitText;
}

int ParameterDescriptorStorage::GetNumValueGroups() const
{
    return (int) valueGroupNames.size();
}

const char* ParameterDescriptorStorage::GetValueGroupName(int index) const
{
    if(index < 0 || index >= (int) valueGroupNames.size())
        return "";
    // Points into the stored list, so it holds only until the next Recall replaces the names.
    return valueGroupNames[index].c_str();
}

ParameterValue ParameterDescriptorStorage::ConvertTextToValue(const std::string&) const
{
    return ParameterValue::Int32(0);
}

std::string ParameterDescriptorStorage::ConvertValueToText(const ParameterValue&) const
{
    return {};
}
} // namespace Orvane
