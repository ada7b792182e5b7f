#pragma once
#include "KeyZone.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
class QuarvelApplication;

/** The waveform and offset editor of the selected key zone, with its two zoom sliders. This form keeps the
    zone and the zoom sliders only. Message thread only. */
class SampleEditorComponent : public juce::Component
{
public:
    SampleEditorComponent(QuarvelApplication* application, juce::UndoManager* undoManager);
    ~SampleEditorComponent() override;

    // The zone shown; empty for none.
    void SetKeyZone(KeyZone::Ptr zone);
    KeyZone::Ptr GetKeyZone() const { return keyZone; }

    void paint(juce::Graphics& g) override;

    juce::Slider horizontalZoomSlider; // 0: the whole sample in view
    juce::Slider verticalZoomSlider;   // 1.0: full scale

private:
    QuarvelApplication* application; // not owned
    juce::UndoManager* undoManager;  // not owned
    KeyZone::Ptr keyZone;
};
} // namespace Orvane::Common
