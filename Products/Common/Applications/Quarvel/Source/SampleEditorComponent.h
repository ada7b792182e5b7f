#pragma once
#include "KeyZone.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace Orvane::Common
{
class QuarvelApplication;
class ValueEditWithLabelComponent;
class ValueSliderWithLabelAndEditComponent;
class UndoableTextButton;
class DividerComponent;

/** The lower part of the multisample editor: the selected zone's sample as a waveform with its start, loop-start
    and end markers, and beside it the offset fields, the "One Shot" and "Boost 12dB" switches and the loop tune.
    Every control refers directly to a property of the zone's sample, so edits are undoable writes under the
    editor's undo manager. Message thread only. */
class SampleEditorComponent : public juce::Component, public juce::ValueTree::Listener
{
public:
    class WaveformComponent;

    SampleEditorComponent(QuarvelApplication* application, juce::UndoManager* undoManager);
    ~SampleEditorComponent() override;

    // The zone shown; empty for none.
    void SetKeyZone(KeyZone::Ptr zone);
    KeyZone::Ptr GetKeyZone() const { return zone; }

    void resized() override;
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;

    // The colours of the start, loop-start and end markers and their swatches.
    static const std::array<juce::Colour, 3>& StartOffsetColors();

    // The children, for the waveform and the tests.
    WaveformComponent& GetWaveform() const { return *waveform; }
    ValueEditWithLabelComponent& GetStartEdit() const { return *startEdit; }
    ValueEditWithLabelComponent& GetEndEdit() const { return *endEdit; }
    ValueEditWithLabelComponent& GetLoopStartEdit() const { return *loopStartEdit; }
    UndoableTextButton& GetOneShotButton() const { return *oneShotButton; }
    UndoableTextButton& GetBoost12dBButton() const { return *boost12dBButton; }
    ValueSliderWithLabelAndEditComponent& GetLoopTuneSlider() const { return *loopTuneSlider; }

private:
    // The value an offset edit stores for a value entered or stepped (marker 0 start, 1 loop start, 2 end).
    int ConstrainOffset(int marker, int value) const;

    QuarvelApplication* application; // not owned
    juce::UndoManager* undoManager;  // the editor's; not owned
    std::unique_ptr<juce::Label> titleLabel;
    std::unique_ptr<juce::Label> offsetsLabel;
    std::unique_ptr<WaveformComponent> waveform;
    std::unique_ptr<ValueEditWithLabelComponent> startEdit;
    std::unique_ptr<ValueEditWithLabelComponent> endEdit;
    std::unique_ptr<ValueEditWithLabelComponent> loopStartEdit;
    std::unique_ptr<juce::DrawableRectangle> startSwatch;
    std::unique_ptr<juce::DrawableRectangle> loopStartSwatch;
    std::unique_ptr<juce::DrawableRectangle> endSwatch;
    std::unique_ptr<UndoableTextButton> oneShotButton;
    std::unique_ptr<UndoableTextButton> boost12dBButton;
    std::unique_ptr<ValueSliderWithLabelAndEditComponent> loopTuneSlider;
    std::unique_ptr<DividerComponent> divider;
    KeyZone::Ptr zone; // empty for none

public:
    // The waveform's zoom sliders: horizontal 0 (the whole sample) to 1, vertical 0.25 to 4 (1 full scale).
    juce::Slider& horizontalZoomSlider;
    juce::Slider& verticalZoomSlider;
};
} // namespace Orvane::Common
