#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** A dividing line: the whole area filled with the look's own colour 29, or 30 while disabled. Message thread
    only. */
class DividerComponent : public juce::Component
{
public:
    DividerComponent();
    ~DividerComponent() override;

    void enablementChanged() override;
    void paint(juce::Graphics& g) override;
};
} // namespace Orvane::Common
