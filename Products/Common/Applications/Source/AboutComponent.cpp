/*
 * Paints a diagonal grey gradient with the logo in the middle, if there is one, and lays out two
 * labels along the bottom edge, both created in the constructor so that resized can use them
 * unchecked.
 */
#include "AboutComponent.h"

namespace Orvane::Common
{
AboutComponent::AboutComponent(const juce::Image& logo, const juce::String& version) : logo(logo)
{
    copyrightLabel = std::make_unique<juce::Label>(
        "Copyright", juce::CharPointer_UTF8("Copyright \xc2\xa9 2026 Velk. All rights reserved."));
    copyrightLabel->setJustificationType(juce::Justification::left);
    addAndMakeVisible(*copyrightLabel);

    versionLabel = std::make_unique<juce::Label>("Version", "Version: " + version);
    versionLabel->setJustificationType(juce::Justification::right);
    addAndMakeVisible(*versionLabel);
}

AboutComponent::~AboutComponent() = default;

void AboutComponent::paint(juce::Graphics& g)
{
    g.setGradientFill(juce::ColourGradient(juce::Colour(0xff4c4c4c), 0.0f, 0.0f, juce::Colour(0xff1f1f1f),
                                           (float) getWidth(), (float) getHeight(), false));
    g.fillRect(getLocalBounds());

    if(logo.getWidth() >= 1 && logo.getHeight() >= 1)
    {
        // Drawn at about half its pixel size, centred.
        const int w = logo.getWidth();
        const int h = logo.getHeight();
        const int halfWidth = w / 2;
        const int halfHeight = h / 2;
        // The halves are rounded down, so the smaller ratio keeps the picture inside the halved
        // box: 301 x 200 gives min(150/301, 100/200), about 0.498.
        const float scale = std::min((float) halfWidth / (float) w, (float) halfHeight / (float) h);
        const int x = (getWidth() - halfWidth) / 2;
        const int y = (getHeight() - halfHeight) / 2;
        g.drawImageTransformed(logo, juce::AffineTransform::scale(scale).translated((float) x, (float) y));
    }
}

void AboutComponent::resized()
{
    auto area = getLocalBounds().reduced(10);
    auto strip = area.removeFromBottom(20);
    // At a width of 420 the strip is 400 wide and splits into 200 and 200; at 421 the version
    // label gets the odd pixel.
    copyrightLabel->setBounds(strip.removeFromLeft((int) std::floor(strip.getWidth() * 0.5)));
    versionLabel->setBounds(strip);
}
} // namespace Orvane::Common
