/*
 * Edits one zone's sample by tying each control straight to a property of the sample's value tree.
 * SetKeyZone is the centre: the constructor calls it without a zone once the controls exist, the
 * destructor calls it the same way before they go, and calls in between move the bindings and the
 * tree listener to another sample. Entered offsets pass through ConstrainOffset, which keeps the
 * markers in order. A change of the one-shot property comes back through valueTreePropertyChanged,
 * which switches the loop controls on or off.
 */
#include "SampleEditorComponent.h"

#include "CommonLookAndFeel.h"
#include "DividerComponent.h"
#include "MyAudioThumbnail.h"
#include "TenthsText.h"
#include "UndoableTextButton.h"
#include "ValueEditWithLabelComponent.h"
#include "ValueSliderWithLabelAndEditComponent.h"
#include "WaveformComponent.h"

#include <mutex>

namespace Orvane::Common
{
namespace
{
// The gap ConstrainOffset keeps between the end and the marker that must come before it: the loop
// start, or the start when the sample is one-shot. With the end at 1000, that marker can reach
// 992.
constexpr int minimumMarkerDistance = 8; // frames from a start to the end
} // namespace

const std::array<juce::Colour, 3>& SampleEditorComponent::StartOffsetColors()
{
    // Filled at the first use, after the look's colours exist.
    static const std::array<juce::Colour, 3> colours{CommonLookAndFeel::PleasantGreenColor,
                                                     CommonLookAndFeel::ContrastingOrangeColor,
                                                     CommonLookAndFeel::DeepRedColor};
    return colours;
}

// The zoom-slider references bind to sliders inside waveform, so waveform has to exist first.
// Members are initialised in the order of their declaration, and the header declares the two
// references after waveform; moving them up would dereference an empty pointer.
SampleEditorComponent::SampleEditorComponent(QuarvelApplication* application, juce::UndoManager* undoManager)
    : application(application), undoManager(undoManager),
      waveform(std::make_unique<WaveformComponent>(application, *this, undoManager)),
      horizontalZoomSlider(*waveform->horizontalZoom), verticalZoomSlider(*waveform->verticalZoom)
{
    setWantsKeyboardFocus(true);

    titleLabel = std::make_unique<juce::Label>("SAMPLE", "SAMPLE");
    titleLabel->setColour(juce::Label::textColourId, CommonLookAndFeel::TitleTextColor);
    addAndMakeVisible(*titleLabel);
    offsetsLabel = std::make_unique<juce::Label>("OFFSETS", "OFFSETS");
    offsetsLabel->setJustificationType(juce::Justification::centred);
    offsetsLabel->setColour(juce::Label::textColourId, CommonLookAndFeel::TitleTextColor);
    addAndMakeVisible(*offsetsLabel);
    addAndMakeVisible(*waveform);

    startEdit = std::make_unique<ValueEditWithLabelComponent>("Start", undoManager, 85);
    endEdit = std::make_unique<ValueEditWithLabelComponent>("End", undoManager, 85);
    loopStartEdit = std::make_unique<ValueEditWithLabelComponent>("Loop Start", undoManager, 85);
    // The numbers are the marker codes ConstrainOffset switches on, so they have to change
    // together with its cases.
    const std::pair<ValueEditWithLabelComponent*, int> edits[] = {
        {startEdit.get(), 0}, {loopStartEdit.get(), 1}, {endEdit.get(), 2}};
    for(const auto& [edit, marker] : edits)
    {
        // The marker is copied by an init-capture because C++17 does not let a lambda capture a
        // structured binding by its plain name. The copy also outlives the loop, which the stored
        // constraint needs.
        edit->GetValueEdit().constraint = [this, marker = marker](int value) { return ConstrainOffset(marker, value); };
        addAndMakeVisible(*edit);
    }

    const auto& colours = StartOffsetColors();
    startSwatch = std::make_unique<juce::DrawableRectangle>();
    loopStartSwatch = std::make_unique<juce::DrawableRectangle>();
    endSwatch = std::make_unique<juce::DrawableRectangle>();
    int index = 0;
    // Same order as the colours in StartOffsetColors: start, loop start, end.
    for(auto* swatch : {startSwatch.get(), loopStartSwatch.get(), endSwatch.get()})
    {
        swatch->setFill(juce::FillType(colours[(size_t) index++]));
        swatch->setStrokeThickness(0.0f);
        addAndMakeVisible(*swatch);
    }

    oneShotButton = std::make_unique<UndoableTextButton>("One Shot", undoManager);
    addAndMakeVisible(*oneShotButton);
    boost12dBButton = std::make_unique<UndoableTextButton>("Boost 12dB", undoManager);
    addAndMakeVisible(*boost12dBButton);

    loopTuneSlider = std::make_unique<ValueSliderWithLabelAndEditComponent>("Loop Tune (cents)", undoManager, 110, 48);
    // Slider and field both hold tenths of a cent, so 999 is 99.9 cents. Typing "12.5" stores 125;
    // a step moves 0.1 cent and a large step one cent.
    loopTuneSlider->GetSlider().setRange(-999.0, 999.0, 1.0);
    auto& tuneEdit = loopTuneSlider->GetValueEdit();
    tuneEdit.minimum = -999;
    tuneEdit.maximum = 999;
    tuneEdit.step = 1;
    tuneEdit.largeStep = 10;
    tuneEdit.valueToText = TenthsToText;
    tuneEdit.textToValue = TextToTenths;
    tuneEdit.constraint = [](int value) { return juce::jlimit(-999, 999, value); };
    addAndMakeVisible(*loopTuneSlider);

    divider = std::make_unique<DividerComponent>();
    addAndMakeVisible(*divider);

    SetKeyZone(nullptr);
}

SampleEditorComponent::~SampleEditorComponent()
{
    // Runs while the controls still exist, because SetKeyZone touches nearly all of them. It also
    // takes this object off the sample's tree, which can outlive the editor and would otherwise
    // call a destroyed listener.
    SetKeyZone(nullptr);
    divider.reset();
    loopTuneSlider.reset();
    boost12dBButton.reset();
    oneShotButton.reset();
    endSwatch.reset();
    loopStartSwatch.reset();
    startSwatch.reset();
    loopStartEdit.reset();
    endEdit.reset();
    startEdit.reset();
    waveform.reset();
    offsetsLabel.reset();
    titleLabel.reset();
}

// Moves the editor from one sample to another: stop listening to the old tree, switch the
// controls, rebind them, then listen to the new tree. Null leaves everything disabled and unbound.
// Passing the zone already shown is fine, since its listener is removed before being added again.
void SampleEditorComponent::SetKeyZone(KeyZone::Ptr newZone)
{
    // Must come before zone is overwritten. A juce::ValueTree keeps its listeners per tree object,
    // so the removal has to go through the same sample->tree that addListener was called on.
    if(zone != nullptr)
        zone->sample->tree.removeListener(this);
    zone = std::move(newZone);
    Sample* sample = zone != nullptr ? zone->sample.get() : nullptr;

    for(juce::Component* control : std::initializer_list<juce::Component*>{startEdit.get(), endEdit.get(),
                                                                           oneShotButton.get(), boost12dBButton.get()})
        control->setEnabled(sample != nullptr);
    const bool looped = sample != nullptr && !sample->oneShot.get();
    loopStartEdit->setEnabled(looped);
    loopTuneSlider->setEnabled(looped);

    waveform->SetKeyZone(zone);

    // Without a sample each control refers to a fresh, unshared Value, which cuts it off from the
    // sample shown before; later edits then cannot reach that sample.
    const auto bound = [&](const juce::Identifier& property)
    { return sample != nullptr ? sample->tree.getPropertyAsValue(property, undoManager) : juce::Value(); };
    startEdit->GetValueEdit().getTextValue().referTo(bound(Sample::NormalStartOffsetSampleFramesId));
    endEdit->GetValueEdit().getTextValue().referTo(bound(Sample::EndOffsetSampleFramesId));
    loopStartEdit->GetValueEdit().getTextValue().referTo(bound(Sample::LoopStartOffsetSampleFramesId));
    oneShotButton->getToggleStateValue().referTo(bound(Sample::OneShotId));
    boost12dBButton->getToggleStateValue().referTo(bound(Sample::Boost12dBId));
    // Slider and text field refer to the same property, so moving one updates the other.
    loopTuneSlider->GetSlider().getValueObject().referTo(bound(Sample::LoopTuneTenthsOfCentsId));
    loopTuneSlider->GetValueEdit().getTextValue().referTo(bound(Sample::LoopTuneTenthsOfCentsId));

    if(sample == nullptr)
        return;
    sample->tree.addListener(this);
    // The count is copied under the lock because a new read replaces the source as a whole.
    // Offsets are frame indexes, so 1000 frames give a maximum of 999; without a frame count the
    // fields keep the limits they have.
    int frames = 0;
    {
        const std::lock_guard<std::mutex> lock(sample->sourceLock);
        if(sample->source != nullptr)
            frames = sample->source->numFrames;
    }
    if(frames > 0)
        for(auto* edit : {startEdit.get(), endEdit.get(), loopStartEdit.get()})
        {
            auto& field = edit->GetValueEdit();
            field.minimum = 0;
            field.maximum = frames - 1;
            field.step = 1;
            field.largeStep = 10;
        }
}

// Limits one marker against the current positions of the others, keeping start <= loop start <=
// end - 8 for a looped sample and start <= end - 8 for a one-shot. Until audio data is loaded the
// value passes unchanged.
int SampleEditorComponent::ConstrainOffset(int marker, int value) const
{
    if(zone == nullptr || zone->sample == nullptr)
        return value;
    auto& sample = *zone->sample;
    int frames = 0;
    {
        const std::lock_guard<std::mutex> lock(sample.sourceLock);
        if(sample.source == nullptr || sample.source->data == nullptr)
            return value;
        frames = sample.source->numFrames;
    }
    const int start = sample.normalStartOffsetSampleFrames.get();
    const int loopStart = sample.loopStartOffsetSampleFrames.get();
    const int end = sample.endOffsetSampleFrames.get();
    const bool oneShot = sample.oneShot.get();
    switch(marker)
    {
    case 0:
        // With the loop start at 400 and the end at 1000, an entry of 600 becomes 400 when looped
        // but stays 600 for a one-shot, which ignores the loop start.
        return value < 0 ? 0 : juce::jmin(value, oneShot ? end - minimumMarkerDistance : loopStart);
    case 1:
        return value < start ? start : juce::jmin(value, end - minimumMarkerDistance);
    default:
    {
        // With the loop start at 400 the end cannot go below 408; the upper limit is the last
        // frame.
        const int earliest = (oneShot ? start : loopStart) + minimumMarkerDistance;
        return value < earliest ? earliest : juce::jmin(value, frames - 1);
    }
    }
}

void SampleEditorComponent::resized()
{
    const int width = getWidth();
    const int height = getHeight();
    // Each height is cut to what is left below y.
    const auto cut = [height](int y, int wanted) { return juce::jlimit(0, juce::jmax(0, height - y), wanted); };

    titleLabel->setBounds(0, 0, width, cut(0, 30));
    const int top = titleLabel->getHeight() + 5;

    // Widths below 30 count as 30, so nothing turns negative. At width 1000, usable is 970, the
    // waveform gets 727 and the column 243, running from x0 = 742 to right = 985.
    const int usable = juce::jmax(width, 30) - 30;
    const int waveformWidth = juce::jmin(usable, (int) (usable * 0.75));
    const int columnWidth = usable - waveformWidth;
    const int x0 = 15 + waveformWidth;
    const int right = juce::jmax(width, 30) - 15;

    waveform->setBounds(15, top, waveformWidth, cut(top, height));

    int y = top + 18;
    const int oneShotWidth = juce::jmin(columnWidth, 120);
    oneShotButton->setBounds(x0, y, oneShotWidth, cut(y, 23));
    const int boostWidth = juce::jmin(columnWidth - oneShotWidth, 120);
    boost12dBButton->setBounds(right - boostWidth, y, boostWidth, cut(y, 23));
    y += 23 + 15;
    loopTuneSlider->setBounds(x0, y, juce::jmin(columnWidth, 315), cut(y, 20));
    y += 20 + 15;
    divider->setBounds(x0, y, columnWidth, cut(y, 1));
    y += 1 + 5;
    offsetsLabel->setBounds(x0, y, columnWidth, cut(y, 30));
    y += 30 + 5;
    const std::pair<ValueEditWithLabelComponent*, juce::DrawableRectangle*> rows[] = {
        {startEdit.get(), startSwatch.get()},
        {loopStartEdit.get(), loopStartSwatch.get()},
        {endEdit.get(), endSwatch.get()}};
    for(const auto& [edit, swatch] : rows)
    {
        const int rowHeight = cut(y, 20);
        edit->setBounds(x0, y, juce::jmax(0, columnWidth - 12), rowHeight);
        // Swatches are placed through their rectangle, since a DrawableRectangle derives its
        // bounds from its shape. Each ends at the column's right edge, 4 pixels clear of its edit
        // field.
        swatch->setRectangle(juce::Parallelogram<float>(
            juce::Rectangle<float>((float) (right - 8), (float) y, 8.0f, (float) rowHeight)));
        y += 20 + 5;
    }
}

void SampleEditorComponent::valueTreePropertyChanged(juce::ValueTree& tree, const juce::Identifier& property)
{
    // The listener also hears changes in subtrees, hence the comparison with the sample's own
    // tree. Undo and redo of the one-shot switch arrive here too, so the loop controls follow
    // them.
    if(zone == nullptr || tree != zone->sample->tree || property != Sample::OneShotId)
        return;
    const bool looped = !zone->sample->oneShot.get();
    loopTuneSlider->setEnabled(looped);
    loopStartEdit->setEnabled(looped);
}
} // namespace Orvane::Common
