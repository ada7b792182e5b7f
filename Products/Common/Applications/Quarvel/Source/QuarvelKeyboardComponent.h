#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
class QuarvelApplication;
class MultiSampleEditorComponent;

/** The audition keyboard at the bottom of the multisample editor: keys 0 to 127 with the zone bars above them.
    This form draws the keys only. Message thread only. */
class QuarvelKeyboardComponent : public juce::Component
{
public:
    QuarvelKeyboardComponent(QuarvelApplication* application, juce::WeakReference<MultiSampleEditorComponent> editor);
    ~QuarvelKeyboardComponent() override;

    // The selected zone changed: the zone bar marks its original key anew.
    void UpdateSelectedKeyZone();

    void paint(juce::Graphics& g) override;

private:
    QuarvelApplication* application; // not owned
    juce::WeakReference<MultiSampleEditorComponent> editor;
};
} // namespace Orvane::Common
