/*
 * Offers a newer version in a modal box and acts on the answer. The constructor builds the
 * controls once; each ShowInDialogBox then sets the message, ends other modal components and
 * enters the modal state with a callback that carries the version and address. A button press ends
 * that state through Dismiss, and the callback hands the result to HandleResult, which opens the
 * address or records the declined version.
 */
#include "NewVersionDialog.h"

#include "ApplicationContext.h"
#include "BrowserLauncher.h"
#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
namespace
{
juce::Font DefaultFontOf(juce::Component& component)
{
    // The cast fails when some other look is in force; the framework's default font then serves.
    if(auto* look = dynamic_cast<CommonLookAndFeel*>(&component.getLookAndFeel()))
        return look->GetDefaultFont();
    return juce::Font();
}
} // namespace

NewVersionDialog::NewVersionDialog(ApplicationContext* context)
    : OverlayDialogComponent("Update Available", juce::Font(15.0f, juce::Font::plain),
                             juce::Justification::centredLeft),
      context(context)
{
    messageLabel =
        std::make_unique<CachedGlyphLabel>("new version", DefaultFontOf(*this), juce::Justification::centredLeft);
    addAndMakeVisible(*messageLabel);

    dontAskAgainToggle = std::make_unique<juce::ToggleButton>("Don't ask me again");
    addAndMakeVisible(*dontAskAgainToggle);

    updateButton = std::make_unique<juce::TextButton>("Update");
    updateButton->setWantsKeyboardFocus(false);
    updateButton->addListener(this);
    addAndMakeVisible(*updateButton);

    notNowButton = std::make_unique<juce::TextButton>("Not Now");
    notNowButton->setWantsKeyboardFocus(false);
    notNowButton->addListener(this);
    addAndMakeVisible(*notNowButton);

    boxBounds.setSize(330, 175);
}

NewVersionDialog::~NewVersionDialog() = default;

void NewVersionDialog::ShowInDialogBox(juce::Component* parent, juce::String version, juce::String url)
{
    // With no parent nothing is shown, and the setting stays as it was.
    if(parent == nullptr)
        return;
    messageLabel->setText("Version " + version + " of " + context->applicationName +
                              " is now available.\nPress Update to begin download.",
                          juce::dontSendNotification);

    // The callback runs later, from the message loop, when the dialog may already be gone; the
    // weak reference then gives null and the answer is dropped.
    juce::WeakReference<NewVersionDialog> weakThis(this);
    auto callback = juce::ModalCallbackFunction::create(
        [weakThis, version, url](int result)
        {
            if(auto* dialog = weakThis.get())
                dialog->HandleResult(result, version, url);
        });

    // Another offer (an overlay) may stay; every other modal component gives way to this one.
    auto& modal = *juce::ModalComponentManager::getInstance();
    // Collected before any is ended, because ending one shortens the manager's list and shifts the
    // indices. Safe pointers, since ending one component may delete another.
    juce::Array<juce::Component::SafePointer<juce::Component>> others;
    for(int i = 0; i < modal.getNumModalComponents(); ++i)
        if(auto* component = modal.getModalComponent(i);
           component != nullptr && component->getName() != "OverlayDialog")
            others.add(component);
    for(auto& other : others)
        if(other != nullptr)
            other->exitModalState(0);

    setVisible(true);
    parent->addAndMakeVisible(this);
    setBounds(parent->getLocalBounds());
    // The last argument, false, keeps the dialog from being deleted when dismissed, so it can be
    // shown again.
    enterModalState(true, callback, false);
}

void NewVersionDialog::HandleResult(int result, const juce::String& version, const juce::String& url)
{
    // Written on every answer: Update, or Not Now with the toggle off, stores an empty string and
    // so clears a version declined earlier.
    juce::String declined;
    if(result == 1)
        BrowserLauncher::Open(url);
    else if(dontAskAgainToggle->getToggleState())
        declined = version;
    context->GetSettings().setValue("DontAskAgainForUpdateToVersion", declined);
}

void NewVersionDialog::buttonClicked(juce::Button* button)
{
    Dismiss(button == updateButton.get() ? 1 : 0);
}

void NewVersionDialog::resized()
{
    // Must come first: it centres boxBounds, whose position is read below.
    OverlayDialogComponent::resized();
    const int x = boxBounds.getX();
    const int y = boxBounds.getY();
    const int contentWidth = boxBounds.getWidth() - 2 * sideMargin;
    // Never negative: a box 330 wide with margins of 16 gives 298, so the text gets 278.
    const int textWidth = contentWidth >= 21 ? contentWidth - 20 : 0;
    const int left = x + sideMargin + 10;

    // Rows from the top of the box, each clipped to the height that is left.
    juce::Rectangle<int> rows(x, y, std::max(boxBounds.getWidth(), 0), std::max(boxBounds.getHeight(), 0));
    rows.removeFromTop(headerHeight);
    // Taken off before the rows, so that in a low box they shrink rather than run into the margin.
    // At 175 high, the message starts 53 below the top, the toggle 93 and the buttons 133.
    rows.removeFromBottom(bottomMargin);
    rows.removeFromTop(15);
    const int messageTop = rows.removeFromTop(30).getY();
    rows.removeFromTop(10);
    const int toggleTop = rows.removeFromTop(15).getY();
    rows.removeFromTop(25);
    const int buttonTop = rows.getY();

    messageLabel->setBounds(left, messageTop, textWidth, 30);
    dontAskAgainToggle->setBounds(left, toggleTop, textWidth, 15);
    // At 330 wide this is x + 155: the buttons span 70 to 155 and 175 to 260, so the gap between
    // them lies on the middle of the box.
    const int centre = x + sideMargin + textWidth / 2;
    updateButton->setBounds(centre - 85, buttonTop, 85, 20);
    notNowButton->setBounds(centre + 20, buttonTop, 85, 20);
}
} // namespace Orvane::Common
