#include "QuarvelKeyboardComponent.h"

#include "CommonLookAndFeel.h"
#include "MultiSampleEditorComponent.h"

namespace Orvane::Common
{
namespace
{
constexpr int numberOfWhiteKeys = 75; // keys 0 to 127

bool IsBlackKey(int key)
{
    const int pitchClass = key % 12;
    return pitchClass == 1 || pitchClass == 3 || pitchClass == 6 || pitchClass == 8 || pitchClass == 10;
}
} // namespace

QuarvelKeyboardComponent::QuarvelKeyboardComponent(QuarvelApplication* application,
                                                   juce::WeakReference<MultiSampleEditorComponent> editor)
    : application(application), editor(std::move(editor))
{
}

QuarvelKeyboardComponent::~QuarvelKeyboardComponent() = default;

void QuarvelKeyboardComponent::UpdateSelectedKeyZone()
{
    repaint();
}

void QuarvelKeyboardComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::DarkBackgroundColor);
    const float whiteWidth = (float) getWidth() / (float) numberOfWhiteKeys;
    const float height = (float) getHeight();
    const float blackHeight = height * 0.6f;

    int whiteIndex = 0;
    for(int key = 0; key < 128; ++key)
    {
        if(IsBlackKey(key))
            continue;
        const float x = (float) whiteIndex++ * whiteWidth;
        g.setColour(juce::Colour(0xffe8e8e8));
        g.fillRect(x + 0.5f, 0.0f, whiteWidth - 1.0f, height);
    }
    whiteIndex = 0;
    for(int key = 0; key < 128; ++key)
    {
        if(!IsBlackKey(key))
        {
            ++whiteIndex;
            continue;
        }
        const float x = (float) whiteIndex * whiteWidth - whiteWidth * 0.3f;
        g.setColour(juce::Colour(0xff202020));
        g.fillRect(x, 0.0f, whiteWidth * 0.6f, blackHeight);
    }
}
} // namespace Orvane::Common
