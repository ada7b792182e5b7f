#pragma once
#include "OverlayDialogComponent.h"

namespace Orvane::Common
{
class ApplicationContext;

/** The offer of a newer version over the main window: a message, a "Don't ask me again" toggle and the
    buttons "Update" (opens the download address) and "Not Now". The main component keeps one for the whole
    run and shows it for each offer; the declined version is stored in "DontAskAgainForUpdateToVersion".
    Message thread only. */
class NewVersionDialog : public OverlayDialogComponent, public juce::Button::Listener
{
public:
    explicit NewVersionDialog(ApplicationContext* context);
    ~NewVersionDialog() override;

    // Shows the offer modally over parent, dismissing other modal components first.
    void ShowInDialogBox(juce::Component* parent, juce::String version, juce::String url);

    void resized() override;
    void buttonClicked(juce::Button* button) override;

    std::unique_ptr<CachedGlyphLabel> messageLabel;
    std::unique_ptr<juce::ToggleButton> dontAskAgainToggle;
    std::unique_ptr<juce::TextButton> updateButton;
    std::unique_ptr<juce::TextButton> notNowButton;
    ApplicationContext* context;

private:
    // Acts on the answer: result 1 opens url; the setting keeps version when declined with the toggle on.
    void HandleResult(int result, const juce::String& version, const juce::String& url);

    JUCE_DECLARE_WEAK_REFERENCEABLE(NewVersionDialog)
};
} // namespace Orvane::Common
