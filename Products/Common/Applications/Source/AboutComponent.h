#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace Orvane::Common
{
/** The about box: the product logo over a grey gradient, the copyright line and the version.
    Message thread only. */
class AboutComponent : public juce::Component
{
public:
    // logo may be invalid (no embedded image of that name): then only the gradient and the labels are drawn.
    AboutComponent(const juce::Image& logo, const juce::String& version);
    ~AboutComponent() override;

    const juce::Image& GetLogo() const { return logo; }

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    juce::Image logo;
    std::unique_ptr<juce::Label> copyrightLabel;
    std::unique_ptr<juce::Label> versionLabel;
};
} // namespace Orvane::Common
