#pragma once
#include "BankEditorComponent.h"
#include "ClientMainWindowComponentBase.h"
#include "MultiSampleEditorComponent.h"
#include "QuarvelVuMeter.h"

namespace Orvane::Common
{
class QuarvelApplication;

/** The main window's content: a header with the VU meter and the two mode buttons, "MULTISAMPLE" and "BANK",
    over one of the two editors. The mode is kept in the setting "MainWindowMode". Message thread only. */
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

    MultiSampleEditorComponent* GetMultiSampleEditor() const { return multiSampleEditor.get(); }
    BankEditorComponent* GetBankEditor() const { return bankEditor.get(); }

    // Enables or disables the two mode buttons (while a bank thread runs they stay disabled).
    void SetEditorModeButtonsEnabled(bool enabled);

    void paint(juce::Graphics& g) override;
    void resized() override;
    void buttonClicked(juce::Button* button) override;

private:
    QuarvelApplication* application;
    std::unique_ptr<juce::TextButton> multiSampleButton;
    std::unique_ptr<juce::TextButton> bankButton;
    std::unique_ptr<MultiSampleEditorComponent> multiSampleEditor;
    std::unique_ptr<BankEditorComponent> bankEditor;
    std::unique_ptr<QuarvelVuMeter> vuMeter;
    int mode = NoMode;
};
} // namespace Orvane::Common
