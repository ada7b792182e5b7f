#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane
{
/** Shows one child laid out at a fixed reference size, drawn uniformly scaled to fit this component.
    Message thread only. */
class ScaledComponent : public juce::Component
{
public:
    // content is deleted with this component when ownsContent is set.
    ScaledComponent(juce::Component* content, bool ownsContent, float referenceWidth, float referenceHeight);
    ~ScaledComponent() override;

    juce::Component* GetContent() const { return content; }

    void resized() override;

private:
    juce::Component* content;
    bool ownsContent;
    float referenceWidth;
    float referenceHeight;
};
} // namespace Orvane
