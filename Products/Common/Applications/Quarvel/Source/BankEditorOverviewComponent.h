#pragma once
#include "BankEditorComponent.h"
#include "Object/ClientObjectListener.h"
#include "SimpleTextButton.h"

#include <cstdint>

namespace Orvane::Common
{
/** The strip at the top of the bank editor: the connection, the bank's RAM and storage needs against what the
    instrument offers, whether the instrument's memory is protected, and the "SEND BANK" button that turns into
    the cancel of a running transfer. Message thread only, except ObjectValueChanged, which may come from the
    client's thread and only schedules a refresh. */
class BankEditorComponent::OverviewComponent : public juce::Component,
                                               public juce::Button::Listener,
                                               public juce::AsyncUpdater,
                                               public Orvane::ClientObjectListener
{
public:
    /** A thin bar of used against available bytes; it reads the two counts it is given and owns nothing. */
    class UsageBar : public juce::Component
    {
    public:
        UsageBar(const uint64_t& used, const uint64_t& available);
        void paint(juce::Graphics& g) override;
        // The width in pixels of the filled part inside the one-pixel frame for a bar width w.
        static int FilledWidth(uint64_t used, uint64_t available, int width);

    private:
        const uint64_t& used;
        const uint64_t& available;
    };

    // application and editor must outlive the strip.
    OverviewComponent(QuarvelApplication* application, BankEditorComponent* editor);
    ~OverviewComponent() override;

    // Recomputes the bank's figures and the display from the stored instrument figures.
    void RefreshContent();
    // Asks a connected instrument for its storage figures, then refreshes; nothing happens while not connected.
    void RetrieveRemoteDiskSpaceAndRefreshContent();

    // True when no device object is listened to, or when its value is a non-zero 32-bit integer.
    bool IsMemoryProtected() const;
    uint64_t GetRemoteBankFolderSize() const { return remoteBankFolderSizeBytes; }

    void buttonClicked(juce::Button* button) override;
    void ObjectValueChanged(Object* object, Object::ChangeType changeType) override;
    void handleAsyncUpdate() override;
    void resized() override;

    juce::Label connectedLabel{"Connected Label", "Not connected to device"};
    juce::Label memoryProtectLabel{"Memory Protect Label", "Memory Protected"};
    SimpleTextButton sendButton;
    juce::Label ramLabel{"Ram Size Label", "RAM Size: 0 B"};
    juce::Label storageLabel{"Storage Size Label", "Storage Size: 0 B"};

    uint64_t ramUsedBytes = 0;
    uint64_t storageUsedBytes = 0;
    uint64_t ramAvailableBytes = 0;
    uint64_t storageAvailableBytes = 0;
    uint64_t remoteBankFolderSizeBytes = 0; // bytes of the instrument's bank folder; 0 when empty or unknown

    UsageBar ramBar{ramUsedBytes, ramAvailableBytes};
    UsageBar storageBar{storageUsedBytes, storageAvailableBytes};

    // Most RAM and storage figures the strip takes from the instrument.
    static constexpr uint64_t maxRamAvailableBytes = 50000000;
    static constexpr uint64_t maxStorageAvailableBytes = 4000000000ull;

private:
    bool IsConnected() const;

    QuarvelApplication* application; // not owned
    BankEditorComponent* editor;     // not owned

    JUCE_DECLARE_NON_COPYABLE(OverviewComponent)
};
} // namespace Orvane::Common
