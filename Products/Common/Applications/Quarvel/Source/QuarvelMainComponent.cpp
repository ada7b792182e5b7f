/*
 * Builds the window's header and both editors once, then switches between the editors by
 * visibility, so each keeps its state while hidden. A mode button does not switch anything itself:
 * its click becomes a command, while SetMode does the switching and stores the choice. Before the
 * bank appears, SetMode copies the edited multisample into its matching bank entry. The connection
 * handlers feed the instrument's name and memory figures to the bank editor's overview and clear
 * them again on disconnection.
 */
#include "QuarvelMainComponent.h"

#include "API/Client/Client.h"
#include "ApplicationContext.h"
#include "BankEditorMultiSampleListModel.h"
#include "BankEditorOverviewComponent.h"
#include "BankEditorSearchableListBox.h"
#include "CommandId.h"
#include "CommonLookAndFeel.h"
#include "DividerComponent.h"
#include "EmbeddedResources.h"
#include "MultiSampleEditorComponent.h"
#include "Products/Common/MainLib/CommonProductClient.h"
#include "QuarvelApplication.h"
#include "QuarvelAudioProcessor.h"
#include "QuarvelVuMeter.h"
#include "SampleData.pb.h"
#include "SimpleTextButton.h"

#include <algorithm>

namespace Orvane::Common
{
QuarvelMainComponent::QuarvelMainComponent(QuarvelApplication* application)
    : ClientMainWindowComponentBase(application->context.get()), application(application)
{
    setWantsKeyboardFocus(true);

    // Both buttons report to this component; buttonClicked tells them apart by address.
    const auto makeModeButton = [this](const juce::String& text)
    {
        auto button = std::make_unique<SimpleTextButton>(text, CommonLookAndFeel::ButtonGrayColor,
                                                         CommonLookAndFeel::ButtonValue1Color, juce::Colours::black,
                                                         juce::Justification::centred);
        button->addListener(this);
        addAndMakeVisible(*button);
        return button;
    };
    multiSampleButton = makeModeButton("MULTISAMPLE");
    bankButton = makeModeButton("BANK");

    auto* processor = application->context->audioProcessor;
    // Without an audio processor the meter is still made, with an empty data pointer, so the
    // layout can rely on it.
    vuMeter = std::make_unique<QuarvelVuMeter>(
        processor != nullptr ? processor->GetVolumeData() : std::shared_ptr<QuarvelAudioProcessor::VolumeData>());
    addAndMakeVisible(*vuMeter);

    headerDivider = std::make_unique<DividerComponent>();
    addAndMakeVisible(*headerDivider);

    multiSampleEditor = std::make_unique<MultiSampleEditorComponent>(application);
    // addChildComponent leaves both editors hidden; the SetMode call at the end decides which one
    // shows.
    addChildComponent(*multiSampleEditor);
    bankEditor = std::make_unique<BankEditorComponent>(application);
    addChildComponent(*bankEditor);

    // The overlay covers the editors, not the header, and stays hidden until a disconnection.
    connectionComponent->toFront(false);
    connectionComponent->setVisible(false);
    // Setting the size runs resized(), which dereferences the buttons, divider, meter and editors,
    // so all of them must exist by now.
    setSize(1300, 860);
    logoImage = juce::ImageCache::getFromMemory(EmbeddedResources::QuarvelHeaderLogo_png,
                                                EmbeddedResources::QuarvelHeaderLogo_pngSize);
    // mode is still NoMode here, so a stored MultiSampleMode is not mistaken for the current mode
    // and skipped.
    SetMode(application->context->GetSettings().getIntValue("MainWindowMode", MultiSampleMode));
}

QuarvelMainComponent::~QuarvelMainComponent()
{
    multiSampleButton->removeListener(this);
    bankButton->removeListener(this);
}

juce::Button& QuarvelMainComponent::GetMultiSampleButton() const
{
    return *multiSampleButton;
}

juce::Button& QuarvelMainComponent::GetBankButton() const
{
    return *bankButton;
}

int QuarvelMainComponent::RefreshBankEntryOfEditedMultiSample(juce::OwnedArray<MultiSample>& bankEntries,
                                                              const MultiSample& edited)
{
    const auto editedPath = edited.file.getFullPathName();
    // A multisample without a file must not match a bank entry that has no file either.
    if(editedPath.isEmpty())
        return -1;
    for(int index = 0; index < bankEntries.size(); ++index)
    {
        auto* entry = bankEntries[index];
        if(!entry->file.getFullPathName().equalsIgnoreCase(editedPath))
            continue;
        // The edited state passes through a message into the existing entry, so the entry keeps
        // its place in the array. Both calls get the entry's own path, which may differ from the
        // edited one in letter case.
        const auto entryFile = entry->file;
        VelkQuarvel::MultiSample message;
        edited.Store(message, entryFile.getParentDirectory());
        entry->Recall(message, entryFile, false);
        entry->CalculateSizes();
        return index;
    }
    return -1;
}

void QuarvelMainComponent::SetMode(int newMode)
{
    // Returning here also avoids a needless bank refresh and settings write.
    if(newMode == mode)
        return;
    // Switching to the bank brings the bank's entry of the edited multisample up to date, saved or not.
    if(newMode == BankMode)
    {
        auto& listModel = bankEditor->GetListModel();
        if(RefreshBankEntryOfEditedMultiSample(listModel.multisamples, multiSampleEditor->GetMultiSample()) >= 0)
        {
            const auto& header = bankEditor->GetTable().getHeader();
            const int sortColumn = header.getSortColumnId();
            // The refreshed entry may now belong elsewhere in the order, so the current sort is
            // applied again. Column id 0 means that no column is sorted, and is passed on as
            // forwards.
            listModel.sortOrderChanged(sortColumn, sortColumn == 0 || header.isSortedForwards());
            listModel.triggerAsyncUpdate();
        }
    }
    // Set before the calls below, so that code they trigger reads the new mode from GetMode().
    mode = newMode;
    multiSampleEditor->setVisible(mode == MultiSampleMode);
    // A notification would count as a click and invoke the mode command again from inside the
    // switch.
    multiSampleButton->setToggleState(mode == MultiSampleMode, juce::dontSendNotification);
    bankEditor->setVisible(mode == BankMode);
    bankButton->setToggleState(mode == BankMode, juce::dontSendNotification);

    auto& context = *application->context;
    if(context.commandManager != nullptr)
        context.commandManager->commandStatusChanged();
    context.GetSettings().setValue("MainWindowMode", mode);
}

void QuarvelMainComponent::paint(juce::Graphics& g)
{
    g.fillAll(CommonLookAndFeel::DarkBackgroundColor);
    // An invalid image has zero width and height, which the divisions below cannot take. A 160 x
    // 33 logo gives min(0.5, 1.0) = 0.5 and is drawn at 80 x 16.5.
    if(logoImage.isValid())
    {
        // Fitted into (8, 8, 80, 33), proportions kept, anchored top left.
        const float scale = std::min(80.0f / (float) logoImage.getWidth(), 33.0f / (float) logoImage.getHeight());
        g.drawImageTransformed(logoImage, juce::AffineTransform::scale(scale).translated(8.0f, 8.0f));
    }
}

void QuarvelMainComponent::resized()
{
    ClientMainWindowComponentBase::resized();

    auto area = getLocalBounds();
    // The header is cut from the right, so the order of the cuts sets the positions. At a width of
    // 1300 the bank button spans x 1160 to 1270, the multisample button 1048 to 1158 and the meter
    // 748 to 1018.
    auto header = area.removeFromTop(std::min(getHeight(), 56));
    headerDivider->setBounds(header.removeFromBottom(1));
    header.removeFromRight(30);
    bankButton->setBounds(header.removeFromRight(110).withSizeKeepingCentre(110, 25));
    header.removeFromRight(2);
    multiSampleButton->setBounds(header.removeFromRight(110).withSizeKeepingCentre(110, 25));
    header.removeFromRight(30);
    vuMeter->setBounds(header.removeFromRight(270).withSizeKeepingCentre(270, 28).translated(0, 2));

    // The overlay and both editors share one rectangle; in a window lower than the header its
    // height is 0, not negative.
    const auto editorArea = juce::Rectangle<int>(0, 56, getWidth(), std::max(0, getHeight() - 56));
    connectionComponent->setBounds(editorArea);
    multiSampleEditor->setBounds(editorArea);
    bankEditor->setBounds(editorArea);
}

// Only clicks are blocked; SetMode does not check whether the buttons are enabled.
void QuarvelMainComponent::SetEditorModeButtonsEnabled(bool enabled)
{
    multiSampleButton->setEnabled(enabled);
    bankButton->setEnabled(enabled);
}

void QuarvelMainComponent::buttonClicked(juce::Button* button)
{
    auto* commandManager = application->context->commandManager.get();
    if(commandManager == nullptr)
        return;
    // The false argument of the invocation below makes the command run before this handler
    // returns.
    const int command = button == bankButton.get() ? CommandId::ShowBankEditor : CommandId::ShowMultisampleEditor;
    commandManager->invokeDirectly(command, false);
}

void QuarvelMainComponent::HandleConnected()
{
    ClientMainWindowComponentBase::HandleConnected();

    auto& overview = bankEditor->GetOverview();
    auto& context = *application->context;
    overview.connectedLabel.setText("Connected to " + context.connectedDeviceName, juce::dontSendNotification);
    Client* client = context.client.get();
    // Without a client the overview gets a null object, as it does on disconnection.
    overview.UpdateListenedObject(client != nullptr ? client->GetObjectFromDirectory("|Memory Protect") : nullptr,
                                  false);
    // The instrument's figure is read as unsigned 32-bit, then capped.
    uint64_t memory = 0;
    // A client of another type leaves the figure at 0. The cast keeps a negative 32-bit value from
    // being sign-extended: -1 becomes 4294967295, not a number near 2 to the power of 64.
    if(auto* product = dynamic_cast<CommonProduct::CommonProductClient*>(client))
        memory = static_cast<uint32_t>(product->GetUserSampleBankMemory());
    overview.ramAvailableBytes =
        std::min<uint64_t>(memory, BankEditorComponent::OverviewComponent::maxRamAvailableBytes);
    overview.RetrieveRemoteDiskSpaceAndRefreshContent();
}

void QuarvelMainComponent::HandleDisconnected()
{
    ClientMainWindowComponentBase::HandleDisconnected();

    auto& overview = bankEditor->GetOverview();
    overview.connectedLabel.setText("Not connected to device", juce::dontSendNotification);
    // The figures are zeroed before RefreshContent, so the refresh does not work with those of the
    // lost connection.
    overview.ramAvailableBytes = 0;
    overview.storageAvailableBytes = 0;
    overview.UpdateListenedObject(nullptr, false);
    overview.RefreshContent();
}
int QuarvelMainComponent::CountDiscoveredDevices() const
{
    // Without a discovery object the count is 0.
    return application->networkDiscovery != nullptr ? application->networkDiscovery->GetNumPublishedServices() : 0;
}
} // namespace Orvane::Common
