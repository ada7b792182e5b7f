#include "ApplicationContext.h"

#include "SettingsFileCheck.h"
#include "SettingsFileWriter.h"

#include "API/Client/Client.h"
#include "Object/Clipboard.h"

#include <Poco/UUID.h>

namespace Orvane::Common
{
// Deleted with the last context, or at process exit if one is still held then.
std::unique_ptr<juce::LookAndFeel> ApplicationContext::sLookAndFeel;
std::recursive_mutex ApplicationContext::sLookAndFeelMutex;
int ApplicationContext::sInstanceCount = 0;
std::recursive_mutex ApplicationContext::sInstanceCountMutex;

ApplicationContext::ApplicationContext()
{
    std::lock_guard<std::recursive_mutex> guard(sInstanceCountMutex);
    ++sInstanceCount;
}

ApplicationContext::~ApplicationContext()
{
    {
        std::lock_guard<std::recursive_mutex> guard(sInstanceCountMutex);
        if(--sInstanceCount == 0)
        {
            std::lock_guard<std::recursive_mutex> lookGuard(sLookAndFeelMutex);
            if(sLookAndFeel != nullptr && &juce::LookAndFeel::getDefaultLookAndFeel() == sLookAndFeel.get())
                juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
            sLookAndFeel.reset();
            // Typefaces found through the deleted look must not outlive it.
            juce::Typeface::clearTypefaceCache();
        }
    }
    clipboard.reset();
    client.reset();
    undoManager.reset();
    commandManager.reset();
    // The settings store goes last, writing what is not saved yet.
    SaveSettings();
    settingsWriter.reset();
    properties.reset();
}

int ApplicationContext::GetInstanceCount()
{
    std::lock_guard<std::recursive_mutex> guard(sInstanceCountMutex);
    return sInstanceCount;
}

void ApplicationContext::ReplaceLookAndFeel(std::unique_ptr<juce::LookAndFeel> look)
{
    std::lock_guard<std::recursive_mutex> guard(sLookAndFeelMutex);
    juce::LookAndFeel::setDefaultLookAndFeel(look.get());
    sLookAndFeel = std::move(look);
}

void ApplicationContext::InstallLookAndFeel(std::unique_ptr<juce::LookAndFeel> look, const juce::Font& font)
{
    std::lock_guard<std::recursive_mutex> guard(sLookAndFeelMutex);
    appFont = font;
    look->setDefaultSansSerifTypeface(font.getTypefacePtr());
    ReplaceLookAndFeel(std::move(look));
}

void ApplicationContext::Initialize(const juce::String& name, const juce::String& version)
{
    applicationName = name;
    applicationVersion = version;
    {
        std::lock_guard<std::recursive_mutex> guard(sLookAndFeelMutex);
        if(sLookAndFeel != nullptr)
            juce::LookAndFeel::setDefaultLookAndFeel(sLookAndFeel.get());
    }
    undoManager = std::make_unique<juce::UndoManager>(30000, 30);
    commandManager = std::make_unique<juce::ApplicationCommandManager>();
    settingsWriter.reset();
    properties = std::make_unique<juce::ApplicationProperties>();
    clipboard = std::make_unique<Orvane::Clipboard>(client.get());
    properties->setStorageParameters(GetSettingsOptions(name));
    // The framework reads the file as it is; one it cannot read safely is set aside first.
    SettingsFileCheck::SetAsideIfUnsafe(GetSettingsOptions(name).getDefaultFile());
    // Opening the user settings reads the file now when it exists; a damaged or foreign file gives no values.
    settingsWriter = std::make_unique<SettingsFileWriter>(*properties->getUserSettings(), settingsSaveDelayMs);
}

juce::PropertiesFile::Options ApplicationContext::GetSettingsOptions(const juce::String& name) const
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = ".preferences";
    // The folder lies under ~/.config, as "Application Support" does under the user's library on macOS.
    options.folderName = ".config/" + GetSettingsFolderName();
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // The settings file writer does the saving (see SettingsFileWriter); the store itself never writes.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = -1;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::PropertiesFile& ApplicationContext::GetSettings() const
{
    jassert(properties != nullptr);
    return *properties->getUserSettings();
}

bool ApplicationContext::SaveSettings()
{
    return settingsWriter == nullptr || settingsWriter->SaveIfNeeded();
}

juce::String ApplicationContext::GetSettingsFolderName() const
{
    return "VELK/" + GetProductName();
}

Poco::UUID ApplicationContext::GetInitPerformanceUuid() const
{
    return Poco::UUID::null();
}

juce::String ApplicationContext::GetLogoImageResourceName() const
{
    return {};
}

juce::String ApplicationContext::GetRequiredDeviceProductCode() const
{
    return {};
}

juce::String ApplicationContext::GetFileExtensionForPayloadType(const juce::String&, const juce::String&) const
{
    return "unknown";
}

juce::StringArray ApplicationContext::GetAllowableFileExtensionsForImport() const
{
    return {};
}

juce::StringArray ApplicationContext::GetAllFileExtensions() const
{
    return {};
}

juce::String ApplicationContext::GetFileExtensionForBundle() const
{
    return {};
}

juce::String ApplicationContext::GetFileExtensionForBackup() const
{
    return {};
}

juce::StringArray ApplicationContext::GetCategoryNamesForType(int, const juce::String&) const
{
    return {};
}

void ApplicationContext::ShowHelpMessage(juce::String) {}
} // namespace Orvane::Common
