/*
 * Draws the waveform of one zone's sample with its start, loop start and end markers, and lets the
 * user zoom, scroll, drag the markers and drop a replacement file. Assigning a zone fills the
 * thumbnail and sets the visible range in seconds, which drawing, hit testing, dragging and
 * scrolling all share. Marker positions live in the sample's value tree: a drag writes there, and
 * the tree listener answers by selecting the changed marker and repainting. The selected marker is
 * the point that horizontal zoom centres on. The audio source is read under the sample's source
 * lock.
 */
#include "WaveformComponent.h"

#include "CommonLookAndFeel.h"
#include "MultiSample.h"
#include "MultiSampleEditorComponent.h"
#include "MyAudioThumbnail.h"
#include "SampleAudioFormatReader.h"
#include "UserDialogs.h"
#include "ValueEditWithLabelComponent.h"

#include <cmath>
#include <mutex>

namespace Orvane::Common
{
namespace
{
// At 48000 Hz this is 24 frames. A sample shorter than this is shown whole, since the view is also
// limited to the sample's length.
constexpr double minimumSpan = 0.0005; // seconds in view at the highest zoom

// Markers are numbered 0 for start, 1 for loop start and 2 for end throughout this code, including
// the marker colours and the edits matched on focus changes. Hover and drag use -1 for no marker.
const juce::Identifier& MarkerProperty(int index)
{
    switch(index)
    {
    case 0:
        return Sample::NormalStartOffsetSampleFramesId;
    case 1:
        return Sample::LoopStartOffsetSampleFramesId;
    default:
        return Sample::EndOffsetSampleFramesId;
    }
}

int MarkerFrame(int index, int start, int loopStart, int end)
{
    return index == 0 ? start : (index == 1 ? loopStart : end);
}
} // namespace

//======================================================================================================================
SampleEditorComponent::WaveformComponent::ZoomSlider::ZoomSlider(SliderStyle style, double minimum, double maximum,
                                                                 double defaultValue)
    : defaultValue(defaultValue)
{
    setSliderStyle(style);
    setTextBoxStyle(juce::Slider::NoTextBox, true, 0, 0);
    // The range is set before the value because a slider limits its value to the range in force at
    // that moment.
    setRange(minimum, maximum);
    setValue(defaultValue, juce::dontSendNotification);
}

SampleEditorComponent::WaveformComponent::ZoomSlider::~ZoomSlider() = default;

void SampleEditorComponent::WaveformComponent::ZoomSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    // Notifies synchronously, so the view has already followed the reset when the double click
    // returns.
    setValue(defaultValue, juce::sendNotificationSync);
}

void SampleEditorComponent::WaveformComponent::ZoomSlider::paint(juce::Graphics& g)
{
    const auto area = getLookAndFeel().getSliderLayout(*this).sliderBounds.toFloat();
    const bool horizontal = isHorizontal();
    juce::Colour track = CommonLookAndFeel::DarkBackgroundColor;
    if(!isEnabled())
        track = track.withMultipliedAlpha(0.3f);
    g.setColour(track);
    if(horizontal)
        g.fillRect(area.getX(), area.getCentreY() - 1.5f, area.getWidth(), 3.0f);
    else
        g.fillRect(area.getCentreX() - 1.5f, area.getY(), 3.0f, area.getHeight());

    // The thumb has three strengths: about 35% opacity when disabled, 70% when idle and full while
    // hovered or dragged.
    const juce::uint8 alpha = !isEnabled() ? 0x59 : (isMouseOverOrDragging() ? 0xff : 0xb2);
    g.setColour(CommonLookAndFeel::TextColor.withAlpha(alpha));
    // One pixel back, so that the 3 pixel wide thumb is centred on the value's pixel.
    const float position = (float) getPositionOfValue(getValue()) - 1.0f;
    if(horizontal)
    {
        // The thumb stays 3 pixels clear of both edges: an area 18 pixels high gives a 12 pixel
        // thumb, and one below 6 pixels gives length 0 instead of a negative size.
        const float length = juce::jmax(0.0f, area.getHeight() - 6.0f);
        g.fillRect(position, area.getCentreY() - length / 2.0f, 3.0f, length);
    }
    else
    {
        const float length = juce::jmax(0.0f, area.getWidth() - 6.0f);
        g.fillRect(area.getCentreX() - length / 2.0f, position, length, 3.0f);
    }
}

//======================================================================================================================
SampleEditorComponent::WaveformComponent::WaveformComponent(QuarvelApplication* application,
                                                            SampleEditorComponent& owner,
                                                            juce::UndoManager* undoManager)
    : application(application), owner(owner), undoManager(undoManager)
{
    setWantsKeyboardFocus(true);

    infoLabel = std::make_unique<juce::Label>("Name");
    infoLabel->setColour(juce::Label::textColourId, CommonLookAndFeel::TextColor);
    // Added hidden, like the two zoom sliders; SetKeyZone shows them once there is a sample. The
    // scroll bar is visible from the start.
    addChildComponent(*infoLabel);

    horizontalZoom = std::make_unique<ZoomSlider>(juce::Slider::LinearHorizontal, 0.0, 1.0, 0.0);
    horizontalZoom->addListener(this);
    addChildComponent(*horizontalZoom);
    verticalZoom = std::make_unique<ZoomSlider>(juce::Slider::LinearVertical, 0.25, 4.0, 1.0);
    verticalZoom->addListener(this);
    addChildComponent(*verticalZoom);

    scrollBar = std::make_unique<juce::ScrollBar>(false);
    scrollBar->addListener(this);
    addAndMakeVisible(*scrollBar);

    // The format manager takes ownership of the format object; true makes it the default format.
    formatManager.registerFormat(new juce::WavAudioFormat(), true);
    thumbnail = std::make_unique<MyAudioThumbnail>(formatManager, thumbnailCache);
    thumbnail->addChangeListener(this);
    // Focus is watched desktop-wide because the offset edits belong to the owner and not to this
    // component.
    juce::Desktop::getInstance().addFocusChangeListener(this);
}

// The thumbnail, the desktop and the sample's tree hold this object as a plain listener pointer,
// so it must be deregistered from each before it goes away.
SampleEditorComponent::WaveformComponent::~WaveformComponent()
{
    thumbnail->removeChangeListener(this);
    juce::Desktop::getInstance().removeFocusChangeListener(this);
    if(zone != nullptr)
        zone->sample->tree.removeListener(this);
    // Pointing the value at a fresh one ends its link to the sample's tree property.
    dragValue.referTo(juce::Value());
    thumbnail.reset();
    zone = nullptr;
}

// Takes a snapshot of the marker offsets, in frames, together with the length and rate of the
// audio. valid is set only when there is a source with data, a positive frame count and a positive
// rate, so callers that check it may divide by the rate.
SampleEditorComponent::WaveformComponent::Offsets SampleEditorComponent::WaveformComponent::GetOffsets() const
{
    Offsets offsets;
    if(zone == nullptr || zone->sample == nullptr)
        return offsets;
    auto& sample = *zone->sample;
    {
        // The lock covers only the reading of the source. Frames and rate are copied out, so
        // nothing refers to the source once the lock is released.
        const std::lock_guard<std::mutex> lock(sample.sourceLock);
        if(sample.source == nullptr || sample.source->data == nullptr || sample.source->numFrames <= 0 ||
           sample.source->sampleRate <= 0)
            return offsets;
        offsets.frames = sample.source->numFrames;
        offsets.rate = sample.source->sampleRate;
    }
    offsets.valid = true;
    offsets.start = sample.normalStartOffsetSampleFrames.get();
    offsets.loopStart = sample.loopStartOffsetSampleFrames.get();
    offsets.end = sample.endOffsetSampleFrames.get();
    offsets.oneShot = sample.oneShot.get();
    return offsets;
}

// Switches the display to another zone, or to none when null. It may also be called with the zone
// already shown: the listener is removed first and added again, and the thumbnail gets a new
// reader.
void SampleEditorComponent::WaveformComponent::SetKeyZone(KeyZone::Ptr newZone)
{
    // Must come before the assignment, because afterwards the old sample's tree can no longer be
    // reached through zone.
    if(zone != nullptr)
        zone->sample->tree.removeListener(this);
    zone = std::move(newZone);
    const bool hasSample = zone != nullptr && zone->sample != nullptr;
    infoLabel->setVisible(hasSample);
    horizontalZoom->setVisible(hasSample);
    verticalZoom->setVisible(hasSample);
    // Hover and drag state belong to the old zone. Without this reset, a drag in progress would go
    // on writing to the old sample's offset.
    hoverMarker = -1;
    dragMarker = -1;
    dragValue.referTo(juce::Value());

    int bytesPerSample = 0;
    int frames = 0;
    int rate = 0;
    if(hasSample)
    {
        // The block ends before the thumbnail and labels are updated, so the source lock is not
        // held during that work.
        const std::lock_guard<std::mutex> lock(zone->sample->sourceLock);
        if(const auto* source = zone->sample->source.get(); source != nullptr && source->data != nullptr)
        {
            bytesPerSample = source->bytesPerSample;
            frames = source->numFrames;
            rate = source->sampleRate;
        }
    }

    if(frames > 0)
    {
        auto& sample = *zone->sample;
        // The hash of the full path identifies the sample's summary in the thumbnail cache.
        // ReplaceSample builds the same hash to discard it, so the two must stay alike.
        thumbnail->SetSampleReader(new SampleAudioFormatReader(zone), sample.file.getFullPathName().hashCode64());
        const double length = thumbnail->getTotalLength();
        scrollBar->setRangeLimits(0.0, juce::jmax(length, 0.0), juce::dontSendNotification);
        SetVisibleRange(0.0, length);
        repaint();
        infoLabel->setText(sample.file.getFileName() + "   " + juce::String(8 * bytesPerSample) + "-bit   " +
                               juce::String(rate) + " Hz",
                           juce::dontSendNotification);
        sample.tree.addListener(this);
        // The zoom slider keeps its setting from the previous zone, so the full range set above is
        // narrowed to match. At zoom 0 the whole sample stays in view.
        UpdateHorizontalZoomFactor();
    }
    else
    {
        thumbnail->SetSampleReader(nullptr, 0);
        infoLabel->setText({}, juce::dontSendNotification);
        // The synchronous callback reaches UpdateHorizontalZoomFactor, which returns early because
        // GetOffsets finds no usable audio here, so the visible range is left as it was.
        horizontalZoom->setValue(0.0, juce::sendNotificationSync);
        verticalZoom->setValue(1.0, juce::sendNotificationSync);
    }
    repaint();
}

// Returns a value bound to the marker's tree property: assigning to it changes the sample through
// the undo manager. Without a sample it is an unbound, empty value.
juce::Value SampleEditorComponent::WaveformComponent::GetValueObjectForStartOffset(int index) const
{
    if(zone == nullptr || zone->sample == nullptr)
        return {};
    return zone->sample->tree.getPropertyAsValue(MarkerProperty(index), undoManager);
}

// Derived from the current bounds of the label and scroll bar, so it is meaningful only after
// resized has placed them. The 18 pixels on the right are the column of the vertical zoom slider.
juce::Rectangle<int> SampleEditorComponent::WaveformComponent::GetWaveformArea() const
{
    const int top = juce::jmin(getHeight(), infoLabel->getHeight());
    const int width = getWidth() - juce::jmin(getWidth(), 18);
    return {0, top, width, juce::jmax(0, getHeight() - top - scrollBar->getHeight())};
}

// Maps a marker's frame to a line one pixel wide. With 0 to 2 s in view over 1000 pixels, frame
// 24000 at 48000 Hz is 0.5 s, which gives pixel 250 and a left edge of 249.5. Markers outside the
// view get an x outside the area, which paint clips away.
juce::Rectangle<float> SampleEditorComponent::WaveformComponent::GetStartOffsetLineRect(int index) const
{
    const auto area = GetWaveformArea();
    const Offsets offsets = GetOffsets();
    float x = -0.5f;
    if(visibleEnd - visibleStart > 0.0 && offsets.rate > 0)
    {
        const float seconds =
            (float) MarkerFrame(index, offsets.start, offsets.loopStart, offsets.end) / (float) offsets.rate;
        x = (float) (((seconds - visibleStart) / (visibleEnd - visibleStart)) * area.getWidth()) - 0.5f;
    }
    return {x, (float) area.getY(), 1.0f, (float) area.getHeight()};
}

int SampleEditorComponent::WaveformComponent::GetMouseOverStartOffset(const juce::MouseEvent& event) const
{
    const Offsets offsets = GetOffsets();
    if(!offsets.valid)
        return -1;
    // The reverse of the drawing order, so where markers overlap the one painted on top is
    // grabbed: end first, then loop start, then start.
    for(int index : {2, 1, 0})
    {
        if(index == 1 && offsets.oneShot)
            continue;
        const auto line = GetStartOffsetLineRect(index);
        // Widens the one pixel line by 3 pixels on each side, giving a 7 pixel target.
        const juce::Rectangle<float> grip(line.getX() - 3.0f, line.getY(), 7.0f, line.getHeight());
        if(grip.contains(event.position))
            return index;
    }
    return -1;
}

void SampleEditorComponent::WaveformComponent::SetVisibleRange(double start, double end)
{
    visibleStart = start;
    visibleEnd = end;
    // Sent without notification, since scrollBarMoved would otherwise call straight back into this
    // method. Repainting is left to the callers.
    scrollBar->setCurrentRange(start, end - start, juce::dontSendNotification);
}

// Fits the view to the zoom slider, centred on the selected marker and shifted where it would
// leave the sample. For a 10 s sample at zoom 0.5 the span is 1.25 s: a marker at 0.2 s gives 0 to
// 1.25, and one at 9.8 s gives 8.75 to 10.
void SampleEditorComponent::WaveformComponent::UpdateHorizontalZoomFactor()
{
    const double length = thumbnail->getTotalLength();
    const Offsets offsets = GetOffsets();
    if(length <= 0.0 || !offsets.valid)
        return;
    const double zoom = horizontalZoom->getValue();
    const float centre =
        (float) MarkerFrame(selectedMarker, offsets.start, offsets.loopStart, offsets.end) / (float) offsets.rate;
    // The cube makes the slider finer towards high zoom: 0 shows the whole length, 0.5 an eighth
    // and 0.9 a thousandth of it. The minimum keeps the span above zero at 1.
    const double span = juce::jmax(length * std::pow(1.0 - zoom, 3.0), minimumSpan);
    const double a = centre - span / 2.0;
    const double b = centre + span / 2.0 - juce::jmin(a, 0.0); // running off the start: pushed right
    const double pastEnd = b > length ? b - length : 0.0;      // running off the end: pushed left
    const double start = juce::jmax(juce::jmax(a, 0.0) - pastEnd, 0.0);
    SetVisibleRange(start, juce::jmax(juce::jmin(b, length), start));
    repaint();
    // Very close in, one scroll step is a single frame; otherwise it is a tenth of the view.
    scrollBar->setSingleStepSize(span <= 0.001 ? 1.0 / offsets.rate : span / 10.0);
}

void SampleEditorComponent::WaveformComponent::mouseMove(const juce::MouseEvent& event)
{
    // During a drag the grabbed marker stays highlighted, even when the pointer passes over
    // another one.
    if(zone == nullptr || dragMarker != -1)
        return;
    const int hovered = GetMouseOverStartOffset(event);
    if(hovered != hoverMarker)
    {
        hoverMarker = hovered;
        repaint();
    }
}

void SampleEditorComponent::WaveformComponent::mouseDown(const juce::MouseEvent& event)
{
    if(zone == nullptr)
        return;
    // A popup click shows the editor's zone context menu and never grabs a marker.
    if(event.mods.isPopupMenu())
    {
        if(auto* editor = findParentComponentOfClass<MultiSampleEditorComponent>())
            editor->ShowPopupMenu();
        return;
    }
    dragMarker = GetMouseOverStartOffset(event);
    if(dragMarker == -1)
        return;
    // Opens a new undo transaction, so that the many writes of one drag can be undone together,
    // apart from earlier edits.
    if(undoManager != nullptr)
        undoManager->beginNewTransaction("Change Offset");
    dragValue.referTo(GetValueObjectForStartOffset(dragMarker));
    // Each drag step is computed from this value and the total mouse distance, so rounding does
    // not build up between steps.
    dragStartValue = (int) dragValue.getValue();
    selectedMarker = dragMarker;
}

void SampleEditorComponent::WaveformComponent::mouseDrag(const juce::MouseEvent& event)
{
    if(dragMarker == -1)
        return;
    const Offsets offsets = GetOffsets();
    const auto area = GetWaveformArea();
    if(!offsets.valid || area.getWidth() <= 0)
        return;
    const int dx = juce::roundToInt(event.position.x - event.mouseDownPosition.x);
    const double secondsPerPixel = (visibleEnd - visibleStart) / area.getWidth();
    // With 2 s in view over 1000 pixels at 48000 Hz, one pixel is 96 frames, so dragging 10 pixels
    // moves the marker by 960. Fractions are cut towards zero.
    const int delta = (int) std::trunc((float) (offsets.rate * (dx * secondsPerPixel)));
    const int candidate = juce::jlimit(0, offsets.frames, dragStartValue + delta);
    // The limit above only keeps the marker inside the audio; the owner then has the final say on
    // the offset for this marker.
    const int result = owner.ConstrainOffset(dragMarker, candidate);
    // Assigns through the bound value into the sample's tree, which also triggers
    // valueTreePropertyChanged.
    dragValue = result;
    hoverMarker = -1;

    // The dragged marker stays in view.
    const double at = (double) result / offsets.rate;
    // The view is shifted, not rescaled: its width stays the same and the marker ends up on the
    // edge it crossed.
    const double width = visibleEnd - visibleStart;
    if(at > visibleEnd)
        SetVisibleRange(at - width, at);
    else if(at < visibleStart)
        SetVisibleRange(at, at + width);
    repaint();
}

void SampleEditorComponent::WaveformComponent::mouseUp(const juce::MouseEvent&)
{
    dragMarker = -1;
    // Unbinds from the tree property, so later use of dragValue cannot change the sample.
    dragValue.referTo(juce::Value());
    repaint();
}

void SampleEditorComponent::WaveformComponent::paint(juce::Graphics& g)
{
    const auto area = GetWaveformArea();
    g.saveState();
    // Keeps waveform and markers off the label, sliders and scroll bar. Each way out of this
    // method must restore the saved state.
    g.reduceClipRegion(area);
    g.setColour(CommonLookAndFeel::DarkBackgroundColor);
    g.fillRect(area);
    g.setColour(CommonLookAndFeel::TextColor);

    const double length = thumbnail->getTotalLength();
    if(length <= 0.0)
    {
        g.setFont(16.0f);
        g.drawText("Please Open a Multisample or Import an Audio File", area, juce::Justification::centred, true);
        g.restoreState();
        return;
    }

    const int lanes = thumbnail->getNumChannels();
    const int height = area.getHeight();
    for(int lane = 0; lane < lanes; ++lane)
    {
        // Both edges come from the same integer formula, so lanes meet without gaps or overlap: a
        // height of 101 with two lanes gives 50 and 51 pixels.
        const int top = area.getY() + lane * height / lanes;
        const int bottom = area.getY() + (lane + 1) * height / lanes;
        thumbnail->drawChannel(g, {area.getX(), top, area.getWidth(), bottom - top}, visibleStart, visibleEnd, lane,
                               (float) verticalZoom->getValue());
    }

    g.setColour(CommonLookAndFeel::DividingLineColor);
    const Offsets offsets = GetOffsets();
    int channels = 0;
    if(zone != nullptr)
    {
        const std::lock_guard<std::mutex> lock(zone->sample->sourceLock);
        channels = zone->sample->source != nullptr ? zone->sample->source->numChannels : 0;
    }
    for(int channel = 0; channel < channels; ++channel)
    {
        const float laneHeight = (float) height / (float) channels;
        // The middle of the channel's lane: for a height of 100 and two channels the lines lie 24
        // and 74 pixels below the top.
        const float y = (float) area.getY() + (float) channel * laneHeight + laneHeight / 2.0f - 1.0f;
        g.fillRect(juce::Rectangle<float>((float) area.getX(), y, (float) area.getWidth(), 1.0f));
    }

    if(offsets.valid)
    {
        const auto& colours = StartOffsetColors();
        for(int index : {0, 1, 2})
        {
            if(index == 1 && offsets.oneShot)
                continue;
            auto line = GetStartOffsetLineRect(index);
            // A hovered or dragged marker grows from one to 3 pixels wide, around the same centre.
            if(index == hoverMarker || index == dragMarker)
                line = line.expanded(1.0f, 0.0f);
            g.setColour(colours[(size_t) index]);
            g.fillRect(line);
        }
    }
    g.restoreState();
}

// Plain keys go to the scroll bar; with shift, left and right change the horizontal zoom, up and
// down the vertical one. Other keys with shift return false, so that a parent can handle them.
bool SampleEditorComponent::WaveformComponent::keyPressed(const juce::KeyPress& key)
{
    if(!key.getModifiers().isShiftDown())
        return scrollBar->keyPressed(key);
    const int code = key.getKeyCode();
    const auto move = [](ZoomSlider& slider, double tenths)
    {
        const auto range = slider.getRange();
        // One press moves a tenth of the slider's range: 0.1 horizontally and 0.375 vertically.
        // The slider itself stops at its limits.
        slider.setValue(slider.getValue() + tenths * range.getLength() / 10.0, juce::sendNotificationAsync);
    };
    if(code == juce::KeyPress::leftKey)
        move(*horizontalZoom, -1.0);
    else if(code == juce::KeyPress::rightKey)
        move(*horizontalZoom, 1.0);
    else if(code == juce::KeyPress::upKey)
        move(*verticalZoom, 1.0);
    else if(code == juce::KeyPress::downKey)
        move(*verticalZoom, -1.0);
    else
        return false;
    return true;
}

// Puts the label and horizontal zoom in the top 18 pixels, the scroll bar along the bottom and the
// vertical zoom in a column at the right. The nested limits keep sizes from going negative in a
// very small component.
void SampleEditorComponent::WaveformComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    const int column = juce::jmin(width, 18);
    const int rest = width - column;
    const int zoomWidth = juce::jmin(rest, 100);
    horizontalZoom->setBounds(rest - zoomWidth, 0, zoomWidth, juce::jmin(height, 18));
    // At a width of 400, rest is 382 and the label gets 262 pixels, leaving a gap of 20 before the
    // slider. When rest is below 100, both terms are equal and the width becomes 0.
    infoLabel->setBounds(0, 0, juce::jmax(0, rest - 100 - juce::jmin(rest - 100, 20)), juce::jmin(height, 18));
    const int scrollStrip = juce::jmax(0, juce::jmin(height - 18, 14));
    scrollBar->setBounds(2, height - scrollStrip + 2, juce::jmax(0, rest - 4), juce::jmax(scrollStrip, 4) - 4);
    const int verticalHeight = juce::jmax(0, juce::jmin(height - 18, 100));
    verticalZoom->setBounds(rest, height - verticalHeight, column, verticalHeight);
}

void SampleEditorComponent::WaveformComponent::scrollBarMoved(juce::ScrollBar*, double newRangeStart)
{
    // Scrolling moves the view but keeps its width, so the zoom is unchanged.
    SetVisibleRange(newRangeStart, newRangeStart + (visibleEnd - visibleStart));
    repaint();
}

void SampleEditorComponent::WaveformComponent::sliderValueChanged(juce::Slider* slider)
{
    // Vertical zoom only scales the drawn amplitude, so a repaint is enough; horizontal zoom has
    // to recompute the visible range.
    if(slider == verticalZoom.get())
        repaint();
    else if(slider == horizontalZoom.get())
        UpdateHorizontalZoomFactor();
}

void SampleEditorComponent::WaveformComponent::changeListenerCallback(juce::ChangeBroadcaster*)
{
    repaint();
}

// Makes the marker whose edit gains focus the centre for the next horizontal zoom. When focus is
// lost altogether, the last selection remains.
void SampleEditorComponent::WaveformComponent::globalFocusChanged(juce::Component* focused)
{
    if(focused == nullptr)
        return;
    const std::pair<ValueEditWithLabelComponent*, int> edits[] = {
        {owner.startEdit.get(), 0}, {owner.loopStartEdit.get(), 1}, {owner.endEdit.get(), 2}};
    // The parent test is needed because focus can go to a child inside the edit and not to the
    // edit itself.
    for(const auto& [edit, marker] : edits)
        if(edit != nullptr && (edit == focused || edit->isParentOf(focused)))
            selectedMarker = marker;
}

bool SampleEditorComponent::WaveformComponent::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Accepts exactly one file. The extension test ignores case, so "Kick.WAV" passes.
    return files.size() == 1 && juce::File(files[0]).hasFileExtension("wav;wave;aif;aiff");
}

void SampleEditorComponent::WaveformComponent::filesDropped(const juce::StringArray& files, int, int)
{
    if(!isInterestedInFileDrag(files))
        return;
    // The drag may have started in another application's window, so this one is raised before a
    // question is shown.
    if(auto* window = getTopLevelComponent(); window != nullptr && window->isOnDesktop())
        window->toFront(true);
    const juce::File file(files[0]);
    // With a zone shown, the drop replaces its sample after confirmation; without one, the file is
    // imported through the enclosing editor.
    if(zone != nullptr)
    {
        if(UserDialogs::AskOkCancel(UserDialogs::Icon::Warning, "Replace Sample",
                                    "Replace sample in this zone with '" + file.getFileName() + "'?"))
            ReplaceSample(file);
        return;
    }
    if(auto* editor = findParentComponentOfClass<MultiSampleEditorComponent>())
        editor->DoImportAudioFiles({file});
}

// Loads the file into the current zone's sample and refreshes the display. It needs a zone with a
// sample, and on failure the old path is put back.
void SampleEditorComponent::WaveformComponent::ReplaceSample(const juce::File& file)
{
    // Holds its own reference, since the selection calls below can change the zone member while
    // the sample is still in use.
    const KeyZone::Ptr replaced = zone;
    auto& sample = *replaced->sample;
    const juce::File previous = sample.file;
    // Set before the reload because ReloadSample takes no path argument.
    sample.file = file;
    if(!sample.ReloadSample())
    {
        // Nothing was replaced: the zone keeps its audio and its path.
        sample.file = previous;
        UserDialogs::ShowWarningAsync("File Error", "Unable to reload sample from '" + file.getFullPathName() + "'");
        return;
    }
    // A summary kept for this path may be of other audio.
    thumbnailCache.removeThumb(file.getFullPathName().hashCode64());

    auto* editor = findParentComponentOfClass<MultiSampleEditorComponent>();
    // The index is -1 when there is no enclosing editor or its multisample does not contain this
    // zone; the owner is then given the zone directly.
    const int index = editor != nullptr ? editor->GetMultiSample().keyZones.indexOf(replaced.get()) : -1;
    if(index >= 0)
    {
        editor->SelectKeyZone(index);
        editor->PublishMultiSampleForAudition();
    }
    else
        owner.SetKeyZone(replaced);
}

// Reacts to offset changes from a drag and from other writers of the tree alike. The changed
// marker becomes the zoom centre, but the view does not move until the next zoom.
void SampleEditorComponent::WaveformComponent::valueTreePropertyChanged(juce::ValueTree& tree,
                                                                        const juce::Identifier& property)
{
    // Changes in other trees, such as nested ones, are ignored.
    if(zone == nullptr || tree != zone->sample->tree)
        return;
    if(property == Sample::NormalStartOffsetSampleFramesId)
        selectedMarker = 0;
    else if(property == Sample::LoopStartOffsetSampleFramesId)
        selectedMarker = 1;
    else if(property == Sample::EndOffsetSampleFramesId)
        selectedMarker = 2;
    else if(property != Sample::AdditionalStartOffsetSampleFramesId && property != Sample::OneShotId)
        return;
    repaint();
}
} // namespace Orvane::Common
