/*
 * Passes a child's change notices on to the linked hooks only while linking is enabled. A derived
 * group overrides those hooks and need not test the flag itself.
 */
#include "Parameter/LinkedValueGroup.h"

namespace Orvane
{
void LinkedValueGroup::HandleChildLinkedValueAboutToChange(Object*, ParameterValue&) {}

void LinkedValueGroup::HandleChildLinkedValueChanged(Object*, ChangeType) {}

void LinkedValueGroup::HandleChildValueAboutToChange(Object* child, ParameterValue& newValue)
{
    if(linkingEnabled)
        HandleChildLinkedValueAboutToChange(child, newValue);
}

void LinkedValueGroup::HandleChildValueChanged(Object* child, ChangeType changeType)
{
    if(linkingEnabled)
        HandleChildLinkedValueChanged(child, changeType);
}
} // namespace Orvane
