/*
 * Keeps the bank's size figures, the instrument's limits and the send button in step.
 * RefreshContent does the adding up and updates labels, bars and button together; the storage
 * query and the asynchronous update after a device notification both end in it. The bars hold
 * references to the byte counts, so new figures need only a repaint. A click on the button either
 * cancels the running transfer or invokes the send command.
 */
#include "BankEditorOverviewComponent.h"

#include "API/Client/Client.h"
#include "API/Client/RemoteFileSystem.h"
#include "ApplicationContext.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankSender.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "QuarvelApplication.h"
#include "TransferBankThread.h"
#include "Util/StringUtil.h"

#include <Poco/Path.h>

#include <algorithm>

namespace Orvane::Common
{
namespace
{
juce::String ByteText(uint64_t bytes)
{
    return juce::String(StringUtil::HumanReadableByteCount(static_cast<long long>(bytes), true));
}
} // namespace

// Binds to the caller's counters, which must outlive the bar; the strip declares its counters
// before its bars for this reason.
BankEditorComponent::OverviewComponent::UsageBar::UsageBar(const uint64_t& used, const uint64_t& available)
    : used(used), available(available)
{
}

// Scales the width inside the frame by used / available. At width 102, 25 of 100 bytes fill 25
// pixels; 1 of 1000 bytes would round down to 0 and is raised to 1, so that a small bank still
// shows.
int BankEditorComponent::OverviewComponent::UsageBar::FilledWidth(uint64_t used, uint64_t available, int width)
{
    if(available == 0)
        return 0;
    const int w = std::max(width, 2);
    // Capped at 1 so that a bank larger than the available space fills the bar without running
    // past its frame.
    const float fraction = std::min(1.0f, static_cast<float>(used) / static_cast<float>(available));
    int bar = static_cast<int>(static_cast<float>(w - 2) * fraction);
    if(bar == 0 && used != 0)
        bar = 1;
    return bar;
}

void BankEditorComponent::OverviewComponent::UsageBar::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::DarkBackgroundColor);
    if(available == 0)
        return;
    const int w = std::max(getWidth(), 2);
    // The gradient spans the whole bar, not just the filled part, so the colour at the fill's end
    // tells how full it is: green up to 60 %, yellow at 80 %, red at the right edge.
    juce::ColourGradient gradient(CommonLookAndFeel::PleasantGreenColor, 1.0f, 0.0f, CommonLookAndFeel::DeepRedColor,
                                  static_cast<float>(w - 1), 0.0f, false);
    gradient.addColour(0.6, CommonLookAndFeel::PleasantGreenColor);
    gradient.addColour(0.8, CommonLookAndFeel::PleasantYellowColor);
    g.setGradientFill(gradient);
    g.fillRect(1, 1, FilledWidth(used, available, getWidth()), std::max(getHeight(), 2) - 2);
}

BankEditorComponent::OverviewComponent::OverviewComponent(QuarvelApplication* application, BankEditorComponent* editor)
    : sendButton("SEND BANK", CommonLookAndFeel::PleasantGreenColor, CommonLookAndFeel::DeepRedColor,
                 juce::Colours::black, juce::Justification::centred),
      application(application), editor(editor)
{
    setName("OverviewComponent");

    connectedLabel.setJustificationType(juce::Justification::centredLeft);
    addAndMakeVisible(connectedLabel);

    memoryProtectLabel.setJustificationType(juce::Justification::centred);
    memoryProtectLabel.setColour(juce::Label::outlineColourId, CommonLookAndFeel::TextColor);
    addChildComponent(memoryProtectLabel);

    // Stays disabled until a refresh finds a connection and a bank that fits.
    sendButton.setEnabled(false);
    sendButton.addListener(this);
    addAndMakeVisible(sendButton);

    addAndMakeVisible(ramLabel);
    addAndMakeVisible(storageLabel);
    addAndMakeVisible(ramBar);
    addAndMakeVisible(storageBar);
}

BankEditorComponent::OverviewComponent::~OverviewComponent()
{
    // Stop notifications from the device object before the members go.
    UpdateListenedObject(nullptr, false);
    // Comes after the listening has ended, since a notification arriving later could queue another
    // update.
    cancelPendingUpdate();
    sendButton.removeListener(this);
}

// True guarantees that application, context and client are all non-null; callers dereference them
// without checking again.
bool BankEditorComponent::OverviewComponent::IsConnected() const
{
    if(application == nullptr || application->context == nullptr)
        return false;
    return application->context->client != nullptr && application->context->deviceConnected;
}

bool BankEditorComponent::OverviewComponent::IsMemoryProtected() const
{
    const auto object = GetListenedObject();
    if(object == nullptr)
        return true;
    const ParameterValue value = object->GetValue();
    // The type is tested before the integer is read; a value of another type counts as not
    // protected.
    return value.GetType() == ParameterValue::Type::Int32 && value.GetInt32() != 0;
}

void BankEditorComponent::OverviewComponent::RefreshContent()
{
    ramUsedBytes = 0;
    storageUsedBytes = 0;
    int count = 0;
    if(editor != nullptr)
    {
        for(const MultiSample* multisample : editor->GetBankMultiSamples())
        {
            // A negative size counts as 0; cast directly to unsigned, -1 would become an enormous
            // number.
            ramUsedBytes += static_cast<uint64_t>(std::max<int64_t>(multisample->ramSizeBytes, 0));
            storageUsedBytes += static_cast<uint64_t>(std::max<int64_t>(multisample->storageSizeBytes, 0));
        }
        count = editor->GetBankMultiSamples().size();
    }

    juce::String ramText = "Bank RAM Size: " + ByteText(ramUsedBytes);
    juce::String storageText = "Bank Storage Size: " + ByteText(storageUsedBytes);
    const bool connected = IsConnected();
    if(connected)
    {
        ramText += " / " + ByteText(ramAvailableBytes);
        storageText += " / " + ByteText(storageAvailableBytes);
        ramLabel.setColour(juce::Label::textColourId,
                           ramAvailableBytes < ramUsedBytes ? juce::Colours::red : CommonLookAndFeel::TextColor);
        storageLabel.setColour(juce::Label::textColourId, storageAvailableBytes < storageUsedBytes
                                                              ? juce::Colours::red
                                                              : CommonLookAndFeel::TextColor);
        // An empty bank can't be sent, and one that exactly fills the available space still can.
        sendButton.setEnabled(count > 0 && ramUsedBytes <= ramAvailableBytes &&
                              storageUsedBytes <= storageAvailableBytes);
    }
    else
    {
        sendButton.setEnabled(false);
    }

    ramLabel.setText(ramText, juce::dontSendNotification);
    storageLabel.setText(storageText, juce::dontSendNotification);
    ramBar.repaint();
    storageBar.repaint();

    // IsMemoryProtected is also true without a device object, so the connection is tested too:
    // offline, the disabled button shows instead of the label.
    const bool isProtected = connected && IsMemoryProtected();
    sendButton.setVisible(!isProtected);
    memoryProtectLabel.setVisible(isProtected);
}

void BankEditorComponent::OverviewComponent::RetrieveRemoteDiskSpaceAndRefreshContent()
{
    if(!IsConnected())
        return;
    Client* client = application->context->client.get();
    if(RemoteFileSystem* fileSystem = client->GetRemoteFileSystem(); fileSystem != nullptr)
    {
        // The file system may zero its figure on a refusal; only an answered query replaces ours.
        unsigned long long freeBytes = 0;
        if(fileSystem->GetAvailableUserStorageSpace(&freeBytes, 0))
        {
            // The send removes the old user bank first, so its folder counts as available:
            // 1,000,000,000 free bytes plus a 200,000,000 byte folder give 1,200,000,000.
            storageAvailableBytes = freeBytes;
            const juce::String folder = BankSender::GetRemoteBankFolderPath(client);
            if(folder.isNotEmpty())
            {
                // Starts from the last known size, which stays if the call fails without writing
                // to it; a failed call adds nothing to the available space.
                unsigned long long folderBytes = remoteBankFolderSizeBytes;
                const bool sized = fileSystem->GetFolderSize(Poco::Path(folder.toStdString(), Poco::Path::PATH_UNIX),
                                                             true, &folderBytes);
                remoteBankFolderSizeBytes = folderBytes;
                if(sized)
                    storageAvailableBytes += folderBytes;
            }
        }
    }
    storageAvailableBytes = std::min(storageAvailableBytes, maxStorageAvailableBytes);
    RefreshContent();
}

void BankEditorComponent::OverviewComponent::buttonClicked(juce::Button* button)
{
    if(button != &sendButton)
        return;
    // Toggled on means a transfer is running. The return applies even when no thread is found, so
    // a cancel click never starts a send.
    if(sendButton.getToggleState())
    {
        if(editor != nullptr)
            if(TransferBankThread* thread = editor->GetTransferBankThread())
                thread->Cancel();
        return;
    }
    if(application != nullptr && application->context != nullptr && application->context->commandManager != nullptr)
        application->context->commandManager->invokeDirectly(CommandId::SendBankToDevice, false);
}

// May run off the message thread, so no component is touched here. Several changes in quick
// succession merge into one update, which reads the current value itself.
void BankEditorComponent::OverviewComponent::ObjectValueChanged(Object*, Object::ChangeType)
{
    triggerAsyncUpdate();
}

void BankEditorComponent::OverviewComponent::handleAsyncUpdate()
{
    RefreshContent();
    // Makes the command manager query its commands' states again, so that menus and buttons tied
    // to them follow the change.
    if(application != nullptr && application->context != nullptr && application->context->commandManager != nullptr)
        application->context->commandManager->commandStatusChanged();
}

void BankEditorComponent::OverviewComponent::resized()
{
    auto area = getLocalBounds();
    auto top = area.removeFromTop(std::min(getHeight(), 30));
    top.removeFromLeft(10);
    top.removeFromRight(25);
    // Each removal cuts from what the previous ones left, so the order matters. The button and the
    // protection label share this area because only one is visible at a time.
    const auto buttonArea = top.removeFromRight(222);
    sendButton.setBounds(buttonArea.withSizeKeepingCentre(110, 25));
    memoryProtectLabel.setBounds(buttonArea.withSizeKeepingCentre(160, 22));
    top.removeFromRight(10);
    connectedLabel.setBounds(top);

    const int width = getWidth() - 40;
    // With a strip at least 30 high, the rows start at y 36, 56, 70 and 90.
    int y = area.getY() + 6;
    const auto place = [&y, width](juce::Component& component, int height, int gapAfter)
    {
        component.setBounds(10, y, width, height);
        y += height + gapAfter;
    };
    place(ramLabel, 18, 2);
    place(ramBar, 4, 10);
    place(storageLabel, 18, 2);
    place(storageBar, 4, 0);
}
} // namespace Orvane::Common
