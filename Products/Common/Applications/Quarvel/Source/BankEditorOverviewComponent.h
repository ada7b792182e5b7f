#pragma once
#include "BankEditorComponent.h"

#include <cstdint>

namespace Orvane::Common
{
/** The strip beside the bank's metadata that shows the connection and the instrument's storage figures. This is
    its least form: the status label and the figures the bank commands read; the full overview replaces it.
    Message thread only. */
class BankEditorComponent::OverviewComponent : public juce::Component
{
public:
    explicit OverviewComponent(BankEditorComponent* editor); // editor must outlive the strip
    ~OverviewComponent() override;

    // Recomputes the bank's figures and redraws from the stored instrument figures.
    void RefreshContent();
    // Asks a connected instrument for its storage figures, then redraws; nothing happens while not connected.
    void RetrieveRemoteDiskSpaceAndRefreshContent();

    bool IsMemoryProtected() const { return memoryProtected; }
    int64_t GetRemoteBankFolderSize() const { return remoteBankFolderSizeBytes; }

    void paint(juce::Graphics& g) override;
    void resized() override;

    juce::Label statusLabel;
    int64_t ramAvailableBytes = 0;
    int64_t storageAvailableBytes = 0;
    int64_t remoteBankFolderSizeBytes = 0; // bytes of the instrument's bank folder; 0 when empty or unknown
    bool memoryProtected = false;          // the instrument refuses changes of its sample memory

private:
    BankEditorComponent* editor; // not owned

    JUCE_DECLARE_NON_COPYABLE(OverviewComponent)
};
} // namespace Orvane::Common
