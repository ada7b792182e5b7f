#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace juce
{
class AudioDeviceSelectorComponent;
} // namespace juce

namespace Orvane::Common
{
class QuarvelApplication;

/** The content of the "Preferences" dialog: the audio device selector on the application's device manager,
    and the application's settings (four check boxes, the default author and the temporary bank folder) with
    "Ok" and "Cancel". The application keeps one for its whole life; each opening loads the controls from the
    settings and shows them in a new dialog window that does not own this component. "Ok" writes the
    settings, "Cancel" and Escape restore the saved audio device. Message thread only. */
class QuarvelPreferencesComponent : public juce::Component, public juce::Button::Listener
{
public:
    /** The "Settings" tab: controls bound to settings keys, written only on "Ok". */
    class SettingsComponent : public juce::Component, public juce::Button::Listener
    {
    public:
        SettingsComponent();
        ~SettingsComponent() override;

        // Sets every control from settings, without notifications.
        void Load(const juce::PropertySet& settings);
        // Writes every control into settings.
        void Store(juce::PropertySet& settings) const;

        void resized() override;
        // The "..." button: chooses the folder through the dialogs.
        void buttonClicked(juce::Button* button) override;

        std::unique_ptr<juce::ToggleButton> updateCheckBox;
        std::unique_ptr<juce::ToggleButton> addToBankCheckBox;
        std::unique_ptr<juce::ToggleButton> fileNameKeyCheckBox;
        std::unique_ptr<juce::ToggleButton> commandKeyCheckBox;
        std::unique_ptr<juce::Label> authorLabel;
        std::unique_ptr<juce::TextEditor> authorField;
        std::unique_ptr<juce::Label> folderLabel;
        std::unique_ptr<juce::TextEditor> folderField; // read-only
        std::unique_ptr<juce::TextButton> folderButton;
    };

    // Longest default author name, in characters.
    static constexpr int MaxAuthorNameLength = 48;

    explicit QuarvelPreferencesComponent(QuarvelApplication* application);
    ~QuarvelPreferencesComponent() override;

    // Loads the controls from the settings and shows this component in a new asynchronous dialog window.
    void Open();

    // Called with the window's modal result: 1 writes the settings, 0 restores the saved audio device.
    // component is null when it was deleted meanwhile.
    static void CompletionCallback(int result, QuarvelPreferencesComponent* component);

    void resized() override;
    // "Ok" ends the dialog with 1, any other button with 0.
    void buttonClicked(juce::Button* button) override;

    SettingsComponent* GetSettingsComponent() const;

    std::unique_ptr<juce::AudioDeviceSelectorComponent> audioPanel; // shown by a viewport that does not own it
    // Says that no output device is open (the application then plays no sound); shown above the audio panel.
    std::unique_ptr<juce::Label> noDeviceNotice;
    std::unique_ptr<juce::Component> audioPage; // the notice and the audio panel, in the viewport
    std::unique_ptr<juce::TabbedComponent> tabs;
    std::unique_ptr<juce::TextButton> okButton;
    std::unique_ptr<juce::TextButton> cancelButton;
    juce::Component::SafePointer<juce::DialogWindow> dialogWindow; // the window showing this, while open
    QuarvelApplication* application;
};
} // namespace Orvane::Common
