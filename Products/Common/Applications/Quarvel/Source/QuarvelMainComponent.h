#pragma once
#include "ClientMainWindowComponentBase.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Orvane::Common
{
class BankEditorComponent;
class DividerComponent;
class MultiSample;
class MultiSampleEditorComponent;
class QuarvelApplication;
class QuarvelVuMeter;
class SimpleTextButton;

/** The main window's content: a 56-pixel header with the logo, the VU meter and the two mode buttons,
    "MULTISAMPLE" and "BANK", over one of the two editors. The mode is kept in the setting "MainWindowMode".
    Laid out for 1300 x 860 and drawn scaled by the window. Message thread only. */
class QuarvelMainComponent : public ClientMainWindowComponentBase, public juce::Button::Listener
{
public:
    enum Mode
    {
        MultiSampleMode = 0,
        BankMode = 1,
        NoMode = 2 // before the first SetMode
    };

    explicit QuarvelMainComponent(QuarvelApplication* application);
    ~QuarvelMainComponent() override;

    // Shows the editor of mode and stores the mode; nothing happens when mode is the current one.
    void SetMode(int newMode);
    int GetMode() const { return mode; }

    /** Brings the first bank entry whose file is the edited multisample's file (letter case ignored) up to date
        with the edited multisample, saved or not; the index of that entry, or -1 when there is none. */
    static int RefreshBankEntryOfEditedMultiSample(juce::OwnedArray<MultiSample>& bankEntries,
                                                   const MultiSample& edited);

    MultiSampleEditorComponent* GetMultiSampleEditor() const { return multiSampleEditor.get(); }
    BankEditorComponent* GetBankEditor() const { return bankEditor.get(); }
    QuarvelVuMeter* GetVuMeter() const { return vuMeter.get(); }
    juce::Button& GetMultiSampleButton() const;
    juce::Button& GetBankButton() const;
    const juce::Image& GetLogoImage() const { return logoImage; }

    // Enables or disables the two mode buttons (while a bank thread runs they stay disabled).
    void SetEditorModeButtonsEnabled(bool enabled);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void childBoundsChanged(juce::Component*) override {}
    void buttonClicked(juce::Button* button) override;
    void HandleConnected() override;
    void HandleDisconnected() override;

protected:
    int CountDiscoveredDevices() const override;

private:
    std::unique_ptr<SimpleTextButton> multiSampleButton;
    std::unique_ptr<SimpleTextButton> bankButton;
    std::unique_ptr<DividerComponent> headerDivider;
    std::unique_ptr<MultiSampleEditorComponent> multiSampleEditor;
    std::unique_ptr<BankEditorComponent> bankEditor;
    std::unique_ptr<QuarvelVuMeter> vuMeter;
    juce::Image logoImage;           // the header logo; invalid when it cannot be decoded
    QuarvelApplication* application; // not owned
    int mode = NoMode;
};
} // namespace Orvane::Common
