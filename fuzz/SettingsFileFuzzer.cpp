// The settings file opened as at start-up, then every key as the program reads it: the typed values, the XML of the
// audio set-up and the bank list's column layout, and the document the writer makes from what was read.
#include "ApplicationFuzzSupport.h"
#include "SettingsFileCheck.h"
#include "SettingsFileWriter.h"

#include <cstdlib>

namespace
{
const char* const textKeys[] = {
    "DefaultAuthorName",  "TempBankCreationFolder",    "DontAskAgainForUpdateToVersion", "MainWindow",
    "LastUsedBankFolder", "LastUsedMultisampleFolder", "LastUsedWaveFileFolder",         "LastUsedCompiledBankFolder"};
const char* const flagKeys[] = {"EnableAutomaticVersionCheck", "SaveMultiSampleAddsToBank",
                                "ForceUseFileNameForKeyDetection", "RequireCommandKeyForSelectZone", "EnableTooltips"};
const char* const numberKeys[] = {"MainWindowScale", "MainWindowMode"};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Orvane::Common;
    static const bool homeSet = []
    {
        setenv("HOME", Fuzz::WorkFolder().c_str(), 1);
        return true;
    }();
    (void) homeSet;
    Fuzz::ApplicationEnvironment& environment = Fuzz::Environment();
    const juce::File file(juce::String(Fuzz::WorkFolder()) + "/.config/VELK/Quarvel/Quarvel.preferences");
    file.getParentDirectory().createDirectory();
    Fuzz::WriteFile(file.getFullPathName().toStdString(), data, size);

    // As the context opens the settings at start-up (ApplicationContext::Initialize).
    const juce::PropertiesFile::Options options = environment.context.GetSettingsOptions("Quarvel");
    const juce::File aside = SettingsFileCheck::SetAsideIfUnsafe(options.getDefaultFile());
    aside.deleteFile();
    juce::PropertiesFile settings(options);
    for(const char* key : textKeys)
        settings.getValue(key, {}).length();
    for(const char* key : flagKeys)
        settings.getBoolValue(key, true);
    for(const char* key : numberKeys)
        settings.getIntValue(key, 100);
    if(auto audioSetup = juce::parseXML(settings.getValue("audioSetup", {})))
        audioSetup->getStringAttribute("audioOutputDeviceName").length();

    juce::TableHeaderComponent header;
    for(int column = 1; column <= 7; ++column)
        header.addColumn(juce::String(column), column, 100, 50, 400, juce::TableHeaderComponent::defaultFlags);
    header.restoreFromString(settings.getValue("BankListBox", {}));

    if(auto document = SettingsFileWriter::CreateDocument(settings))
        document->toString().length();
    environment.RunPendingMessages();
    return 0;
}
