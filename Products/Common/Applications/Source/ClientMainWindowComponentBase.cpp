/*
 * Drives the overlay that covers the main content while no instrument is connected. The overlay is
 * visible from construction; HandleConnected hides it and HandleDisconnected shows it again, and
 * both first refresh its text through UpdateConnectionWaitingMessage. That text depends on the
 * context's connected flag and on two virtual methods a derived class can override, the device
 * count and the reboot state. The base resized is empty, so the overlay has no size until a
 * derived class gives it one.
 */
#include "ClientMainWindowComponentBase.h"

#include "ApplicationContext.h"
#include "CommonLookAndFeel.h"

namespace Orvane::Common
{
ClientMainWindowComponentBase::ConnectionComponent::ConnectionComponent()
    : titleLabel("Connection Status", "Waiting for device..."), messageLabel("Message", "Sub Message")
{
    setName("Connection");
    titleLabel.setFont(juce::Font(32.0f));
    titleLabel.setJustificationType(juce::Justification::centred);
    addAndMakeVisible(titleLabel);
    messageLabel.setJustificationType(juce::Justification::centred);
    addChildComponent(messageLabel);
}

ClientMainWindowComponentBase::ConnectionComponent::~ConnectionComponent() = default;

void ClientMainWindowComponentBase::ConnectionComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::DarkBackgroundColor);
    g.setColour(CommonLookAndFeel::TextColor);
    g.drawLine(0.0f, 0.0f, (float) (getWidth() - 1), 0.0f);
}

// Each height is cut to what is left, so nothing goes negative or below the bottom edge. Height
// 200 puts the title at 80 to 110 and the message at 110 to 140; height 40 leaves the title 24
// pixels and the message none.
void ClientMainWindowComponentBase::ConnectionComponent::resized()
{
    const int height = getHeight();
    const int top = std::min(height, (int) (height * 0.4));
    const int titleHeight = std::min(height - top, 30);
    titleLabel.setBounds(0, top, getWidth(), titleHeight);
    const int messageTop = top + titleHeight;
    messageLabel.setBounds(0, messageTop, getWidth(), std::min(height - messageTop, 30));
}

ClientMainWindowComponentBase::ClientMainWindowComponentBase(ApplicationContext* context) : context(context)
{
    connectionComponent = std::make_unique<ConnectionComponent>();
    addAndMakeVisible(*connectionComponent);
}

ClientMainWindowComponentBase::~ClientMainWindowComponentBase() = default;

void ClientMainWindowComponentBase::HandleConnected()
{
    UpdateConnectionWaitingMessage();
    connectionComponent->setVisible(false);
    // Hiding a child does not trigger a layout, so it is run by hand for a derived class that
    // arranges its content by connection state.
    resized();
}

void ClientMainWindowComponentBase::HandleDisconnected()
{
    UpdateConnectionWaitingMessage();
    connectionComponent->setVisible(true);
}

// The first matching case wins: a connection hides the other states, and two or more devices take
// precedence over a reboot. A single discovered device keeps the default title.
void ClientMainWindowComponentBase::UpdateConnectionWaitingMessage()
{
    juce::String title = "Waiting for device...";
    juce::String message;
    if(context != nullptr && context->deviceConnected)
    {
        // Connected, but the windows are not connected yet.
    }
    else if(CountDiscoveredDevices() >= 2)
    {
        title = "Please select a device";
        message = "Multiple devices detected. Please select one from the Devices menu.";
    }
    else if(IsDeviceRebooting())
        title = "Waiting for reboot...";

    connectionComponent->titleLabel.setText(title, juce::dontSendNotification);
    connectionComponent->messageLabel.setText(message, juce::dontSendNotification);
    connectionComponent->messageLabel.setVisible(message.isNotEmpty());
}

void ClientMainWindowComponentBase::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::BackgroundColor);
}

void ClientMainWindowComponentBase::resized() {}
} // namespace Orvane::Common
