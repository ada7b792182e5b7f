#include "FieldEditCommit.h"

#include <functional>

namespace Orvane::Common
{
int CommitFieldsBeingEdited(juce::Component& area)
{
    // The fields are labels with a typing editor. A commit may change the tree (a label's editor is its child,
    // listeners may rebuild panels): the labels are collected first and reached through safe pointers.
    juce::Array<juce::Component::SafePointer<juce::Label>> editing;
    std::function<void(juce::Component&)> collect = [&](juce::Component& component)
    {
        if(auto* label = dynamic_cast<juce::Label*>(&component); label != nullptr && label->isBeingEdited())
        {
            editing.add(label);
            return;
        }
        for(auto* child : component.getChildren())
            collect(*child);
    };
    collect(area);

    int committed = 0;
    for(auto& label : editing)
        if(label != nullptr && label->isBeingEdited())
        {
            label->hideEditor(false);
            ++committed;
        }
    return committed;
}
} // namespace Orvane::Common
