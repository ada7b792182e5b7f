#pragma once
#include "SampleEditorComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace Orvane::Common
{
/** The waveform view of the sample editor: the selected zone's loaded audio, one lane per channel, with the start,
    loop-start and end markers, which are dragged with the mouse (one undo step "Change Offset" per drag). It zooms
    horizontally around the marker last touched, zooms vertically, scrolls, and takes a dropped audio file: it
    replaces the zone's sample (after a question) or, without a zone, is imported as a new zone. Message thread
    only; its thumbnail reads the sample memory on the thumbnail cache's thread too. */
class SampleEditorComponent::WaveformComponent : public juce::Component,
                                                 public juce::FileDragAndDropTarget,
                                                 public juce::ScrollBar::Listener,
                                                 public juce::Slider::Listener,
                                                 public juce::ValueTree::Listener,
                                                 public juce::ChangeListener,
                                                 public juce::FocusChangeListener
{
public:
    class MyAudioThumbnail;

    /** A thin slider with a bar for a thumb; a double click returns it to its default value. */
    class ZoomSlider : public juce::Slider
    {
    public:
        ZoomSlider(SliderStyle style, double minimum, double maximum, double defaultValue);
        ~ZoomSlider() override;
        void mouseDoubleClick(const juce::MouseEvent& event) override;
        void paint(juce::Graphics& g) override;

    private:
        double defaultValue;
    };

    WaveformComponent(QuarvelApplication* application, SampleEditorComponent& owner, juce::UndoManager* undoManager);
    ~WaveformComponent() override;

    // The zone shown; empty for none. Rebuilds the thumbnail from the zone's loaded audio.
    void SetKeyZone(KeyZone::Ptr zone);

    // The property of marker index (0 start, 1 loop start, 2 end) of the zone's sample, through the undo manager.
    juce::Value GetValueObjectForStartOffset(int index) const;
    // The 1-pixel line of marker index in the waveform area.
    juce::Rectangle<float> GetStartOffsetLineRect(int index) const;
    // The marker under the pointer (end first, then loop start, then start), or -1.
    int GetMouseOverStartOffset(const juce::MouseEvent& event) const;
    // Centres the visible range on the selected marker at the horizontal zoom.
    void UpdateHorizontalZoomFactor();

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;
    void scrollBarMoved(juce::ScrollBar* bar, double newRangeStart) override;
    void sliderValueChanged(juce::Slider* slider) override;
    void sliderDragStarted(juce::Slider*) override {}
    void sliderDragEnded(juce::Slider*) override {}
    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void globalFocusChanged(juce::Component* focusedComponent) override;
    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;
    void valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property) override;

    // For the tests.
    juce::Rectangle<int> GetWaveformArea() const;
    juce::Range<double> GetVisibleRange() const { return {visibleStart, visibleEnd}; }
    int GetSelectedMarker() const { return selectedMarker; }
    int GetHoverMarker() const { return hoverMarker; }
    int GetDragMarker() const { return dragMarker; }
    juce::Label& GetInfoLabel() const { return *infoLabel; }
    juce::ScrollBar& GetScrollBar() const { return *scrollBar; }
    MyAudioThumbnail& GetThumbnail() const { return *thumbnail; }
    juce::AudioThumbnailCache& GetThumbnailCache() { return thumbnailCache; }

private:
    friend class SampleEditorComponent;

    // What the marker code needs of the sample; valid is false without a zone or loaded audio.
    struct Offsets
    {
        bool valid = false;
        int start = 0, loopStart = 0, end = 0, frames = 0, rate = 0;
        bool oneShot = false;
    };
    Offsets GetOffsets() const;
    // Replaces the zone's sample with file when it can be read; the old sample and path stay otherwise.
    void ReplaceSample(const juce::File& file);
    void SetVisibleRange(double start, double end);

    QuarvelApplication* application; // not owned
    SampleEditorComponent& owner;
    juce::UndoManager* undoManager; // not owned
    std::unique_ptr<juce::Label> infoLabel;
    std::unique_ptr<ZoomSlider> horizontalZoom;
    std::unique_ptr<ZoomSlider> verticalZoom;
    std::unique_ptr<juce::ScrollBar> scrollBar;
    double visibleStart = 0.0; // seconds
    double visibleEnd = 0.0;
    juce::AudioFormatManager formatManager;
    juce::AudioThumbnailCache thumbnailCache{10};
    std::unique_ptr<MyAudioThumbnail> thumbnail;
    KeyZone::Ptr zone; // empty for none
    int selectedMarker = 0;
    int hoverMarker = -1;
    int dragMarker = -1;
    int dragStartValue = 0;
    juce::Value dragValue;
};
} // namespace Orvane::Common
