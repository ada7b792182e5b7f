// An audio file read as a zone's sample: the first byte picks the file's extension (and with it the reader), the
// rest is the file. The header and metadata as an import reads them, then the data as the editor loads it.
#include "ApplicationFuzzSupport.h"
#include "MultiSample.h"
#include "OriginalKeyDetector.h"
#include "SampleSource.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Orvane::Common;
    if(size < 1)
        return 0;
    static const char* const extensions[] = {".wav", ".aif", ".wave", ".aiff", ".flac", ".ogg"};
    Fuzz::ApplicationEnvironment& environment = Fuzz::Environment();
    const juce::File file =
        environment.folder.getChildFile(juce::String("input") + extensions[data[0] % std::size(extensions)]);
    Fuzz::WriteFile(file.getFullPathName().toStdString(), data + 1, size - 1);

    juce::UndoManager undoManager;
    MultiSample multiSample(&undoManager);
    KeyZone::Ptr zone = multiSample.CreateKeyZone();
    multiSample.AddKeyZone(zone);
    if(zone->sample->ReadFromAudioFile(file, true, false))
    {
        {
            const std::lock_guard<std::mutex> lock(zone->sample->sourceLock);
            OriginalKeyDetector::FromMetadata(zone->sample->source->metadata);
        }
        zone->sample->ReloadSample();
        multiSample.CalculateSizes();
    }
    environment.RunPendingMessages();
    return 0;
}
