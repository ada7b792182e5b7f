#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <mutex>

namespace Poco
{
class UUID;
} // namespace Poco

namespace Orvane
{
class Client;
class Clipboard;
} // namespace Orvane

namespace Orvane::Common
{
class QuarvelAudioProcessor;
class SettingsFileWriter;

/** The per-application services every part of the application reaches: the settings store, the command and
    undo managers, the instrument client and the object clipboard, the application font, the audio processor,
    the product name and version, the table of acceptable devices and the device state flags. The application
    owns exactly one for its whole life. Message thread only; the static look-and-feel and the instance count
    are guarded by their own recursive mutexes. */
class ApplicationContext
{
public:
    /** A device this application accepts: a discovered service name must begin with name, the device must
        report productCode and a version of at least minimumVersion (major.minor.patch). */
    struct AcceptableConnection
    {
        juce::String name;
        juce::String productCode;
        juce::String minimumVersion;
    };

    ApplicationContext();
    virtual ~ApplicationContext();

    // Opens the settings store and makes the command manager, the undo manager and the clipboard. Called once,
    // before any other use of them.
    virtual void Initialize(const juce::String& name, const juce::String& version);
    // "VELK/" followed by the product name.
    virtual juce::String GetSettingsFolderName() const;
    virtual juce::String GetProductName() const = 0;
    virtual Poco::UUID GetInitPerformanceUuid() const;
    virtual juce::String GetLogoImageResourceName() const;
    virtual juce::String GetRequiredDeviceProductCode() const;
    virtual juce::String GetFileExtensionForPayloadType(const juce::String& payloadType,
                                                        const juce::String& storageType) const;
    virtual juce::StringArray GetAllowableFileExtensionsForImport() const;
    virtual juce::StringArray GetAllFileExtensions() const;
    virtual juce::String GetFileExtensionForBundle() const;
    virtual juce::String GetFileExtensionForBackup() const;
    virtual juce::StringArray GetCategoryNamesForType(int type, const juce::String& name) const;
    virtual void ShowHelpMessage(juce::String message);

    // The storage options of the settings file for an application of this name. On Linux the file is
    // ~/.config/ + GetSettingsFolderName() + "/" + name + ".preferences".
    juce::PropertiesFile::Options GetSettingsOptions(const juce::String& name) const;

    // The user settings; valid after Initialize.
    juce::PropertiesFile& GetSettings() const;

    // Writes unsaved settings now; true when nothing was pending or the file was written.
    bool SaveSettings();

    std::unique_ptr<juce::ApplicationProperties> properties;
    std::unique_ptr<juce::ApplicationCommandManager> commandManager;
    std::unique_ptr<juce::UndoManager> undoManager;
    std::unique_ptr<Orvane::Client> client;
    std::unique_ptr<Orvane::Clipboard> clipboard;
    juce::Font appFont;
    QuarvelAudioProcessor* audioProcessor = nullptr; // set by the application's CreateServer
    juce::String applicationName;
    juce::String applicationVersion;
    juce::String connectedHostName;
    juce::String connectedDeviceName;
    juce::Array<AcceptableConnection> acceptableConnections;
    bool deviceBusy = false;      // an instrument switch or a bank transfer is under way
    bool deviceConnected = false; // a connection has been completed and not lost

    // Time from a change of a setting to the save of the file; set before Initialize.
    int settingsSaveDelayMs = 3000;

    static int GetInstanceCount();

protected:
    // Makes look the application's look and the framework's default one, deleting the previous one.
    static void ReplaceLookAndFeel(std::unique_ptr<juce::LookAndFeel> look);
    // Under the look's lock: font becomes appFont, its typeface the look's default sans-serif typeface, and the
    // look replaces the application's look as ReplaceLookAndFeel does.
    void InstallLookAndFeel(std::unique_ptr<juce::LookAndFeel> look, const juce::Font& font);

private:
    static std::unique_ptr<juce::LookAndFeel> sLookAndFeel;
    static std::recursive_mutex sLookAndFeelMutex;
    static int sInstanceCount;
    static std::recursive_mutex sInstanceCountMutex;

    std::unique_ptr<SettingsFileWriter> settingsWriter;

    JUCE_DECLARE_NON_COPYABLE(ApplicationContext)
};
} // namespace Orvane::Common
