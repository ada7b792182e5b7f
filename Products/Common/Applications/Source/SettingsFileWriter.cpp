#include "SettingsFileWriter.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace Orvane::Common
{
SettingsFileWriter::SettingsFileWriter(juce::PropertiesFile& settings, int delayMs)
    : settings(settings), delayMs(delayMs)
{
    settings.addChangeListener(this);
}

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
    stopTimer();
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
    const auto folder = target.getParentDirectory().getFullPathName();
    std::string temporaryPath = (folder + "/." + target.getFileName() + ".XXXXXX").toStdString();
    const int descriptor = mkostemp(temporaryPath.data(), O_CLOEXEC);
    if(descriptor < 0)
        return false;

    bool written = true;
    auto* bytes = static_cast<const char*>(data);
    while(written && size > 0)
    {
        const ssize_t count = write(descriptor, bytes, size);
        if(count < 0 && errno == EINTR)
            continue;
        if(count <= 0)
            written = false;
        else
        {
            bytes += count;
            size -= (size_t) count;
        }
    }
    written = written && fsync(descriptor) == 0;
    written = close(descriptor) == 0 && written;
    if(!written || rename(temporaryPath.c_str(), target.getFullPathName().toRawUTF8()) != 0)
    {
        unlink(temporaryPath.c_str());
        return false;
    }

    // Make the rename itself durable; a failure here leaves a complete file either way.
    const int folderDescriptor = open(folder.toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(folderDescriptor >= 0)
    {
        fsync(folderDescriptor);
        close(folderDescriptor);
    }
    return true;
}
} // namespace Orvane::Common
