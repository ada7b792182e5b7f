#pragma once
#include <juce_data_structures/juce_data_structures.h>

namespace Orvane::Common
{
/** Saves a settings file a set delay after its last change, and whenever asked. The framework's XML properties
    form is written to a temporary file in the same folder, every write, the flush and the close are checked,
    and only then is the temporary file renamed over the settings file, so a failed save leaves the old file
    as it was. The settings file itself is opened with saving off, so that no other path writes it.
    Message thread only. */
class SettingsFileWriter : private juce::ChangeListener, private juce::Timer
{
public:
    // settings must outlive the writer; delayMs is the time from the last change to the save.
    SettingsFileWriter(juce::PropertiesFile& settings, int delayMs);
    ~SettingsFileWriter() override;

    // Writes the file when it has unsaved changes; true when nothing was pending or the save succeeded.
    bool SaveIfNeeded();

    // The document the file holds: one VALUE element per key, XML values as child elements.
    static std::unique_ptr<juce::XmlElement> CreateDocument(juce::PropertySet& settings);

    // Writes bytes to a temporary file beside target and renames it over target; false (old file intact) on any
    // failure.
    static bool ReplaceFileContent(const juce::File& target, const void* data, size_t size);

private:
    void changeListenerCallback(juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    juce::PropertiesFile& settings;
    int delayMs;
};
} // namespace Orvane::Common
