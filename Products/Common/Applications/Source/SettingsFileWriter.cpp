/*
 * Listens to one settings object and turns its changes into saves, at once or after a countdown.
 * Timer, change callback and direct calls all end in SaveIfNeeded, which builds the XML text and
 * hands it to ReplaceFileContent. The settings' own needs-saving flag decides whether anything is
 * written, and it is cleared only once the replacement has succeeded.
 */
#include "SettingsFileWriter.h"
#include "Storage/ReplacingFileWriter.h"

#include <limits>

namespace Orvane::Common
{
SettingsFileWriter::SettingsFileWriter(juce::PropertiesFile& settings, int delayMs)
    : settings(settings), delayMs(delayMs)
{
    settings.addChangeListener(this);
}

// Does not save: call SaveIfNeeded first to write a change whose countdown is still running.
SettingsFileWriter::~SettingsFileWriter()
{
    settings.removeChangeListener(this);
}

void SettingsFileWriter::changeListenerCallback(juce::ChangeBroadcaster*)
{
    // Every change restarts the countdown, so a burst of changes is saved once.
    if(delayMs > 0)
        startTimer(delayMs);
    else
        SaveIfNeeded();
}

void SettingsFileWriter::timerCallback()
{
    stopTimer();
    SaveIfNeeded();
}

bool SettingsFileWriter::SaveIfNeeded()
{
    // After a failed save no countdown is left, so a new attempt needs another change or another
    // call.
    stopTimer();
    // Held until the flag is cleared; otherwise a change made on another thread after the text was
    // built would be marked as saved without being in the file.
    const juce::ScopedLock guard(settings.getLock());
    if(!settings.needsToBeSaved())
        return true;

    const auto text = CreateDocument(settings)->toString();
    const auto file = settings.getFile();
    if(file == juce::File() || !file.getParentDirectory().createDirectory())
        return false;
    if(!ReplaceFileContent(file, text.toRawUTF8(), text.getNumBytesAsUTF8()))
        return false;
    settings.setNeedsToBeSaved(false);
    return true;
}

std::unique_ptr<juce::XmlElement> SettingsFileWriter::CreateDocument(juce::PropertySet& settings)
{
    auto document = std::make_unique<juce::XmlElement>("PROPERTIES");
    const auto& values = settings.getAllProperties();
    for(int i = 0; i < values.size(); ++i)
    {
        auto* element = document->createNewChildElement("VALUE");
        element->setAttribute("name", values.getAllKeys()[i]);
        // A value that is itself XML is stored as a child element, as the framework reads it back.
        if(auto child = juce::parseXML(values.getAllValues()[i]))
            element->addChildElement(child.release());
        else
            element->setAttribute("val", values.getAllValues()[i]);
    }
    return document;
}

bool SettingsFileWriter::ReplaceFileContent(const juce::File& target, const void* data, size_t size)
{
    // WriteRaw is given an int count, so a larger size would be changed by the cast below.
    if(size > (size_t) std::numeric_limits<int>::max())
        return false;
    ReplacingFileWriter writer(target.getFullPathName().toStdString());
    if(!writer.Open(false))
        return false;
    writer.GetOutput().WriteRaw(data, (int) size);
    return writer.Commit();
}
} // namespace Orvane::Common
