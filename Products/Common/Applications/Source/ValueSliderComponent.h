#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** A horizontal slider without a text box. Its user binds the slider's value to a property through the undo
    manager; each drag is one undo step named "Change " followed by the component name, and a double click
    sets the value to 0 (which the range then limits). Message thread only. */
class ValueSliderComponent : public juce::Slider
{
public:
    ValueSliderComponent(const juce::String& propertyName, juce::UndoManager* undoManager);
    ~ValueSliderComponent() override;

    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;

private:
    juce::UndoManager* undoManager; // not owned
};
} // namespace Orvane::Common
