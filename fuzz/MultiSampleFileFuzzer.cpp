// A ".velkmultisample" file opened in the multisample editor: the container, the record, the zones and the audio
// files they name, then the model's own uses of what was read.
#include "ApplicationFuzzSupport.h"
#include "MultiSample.h"
#include "MultiSampleFileReader.h"
#include "SampleData.pb.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Orvane::Common;
    Fuzz::ApplicationEnvironment& environment = Fuzz::Environment();
    juce::File file = environment.folder.getChildFile("input.velkmultisample");
    Fuzz::WriteFile(file.getFullPathName().toStdString(), data, size);

    juce::UndoManager undoManager;
    MultiSample multiSample(&undoManager);
    juce::StringArray searchFolders;
    bool pathsChanged = false, cancelled = false;
    MultiSampleFileReader::ReadMultisample(&environment.context, &multiSample, file, searchFolders, true, &pathsChanged,
                                           &cancelled);
    multiSample.CalculateSizes();
    multiSample.IsValidZoneLayout();
    for(auto* zone : multiSample.keyZones)
    {
        multiSample.ConstrainZoneBottomKey(zone, zone->bottomKey.get() - 1);
        multiSample.ConstrainZoneTopKey(zone, zone->topKey.get() + 1);
    }
    VelkQuarvel::MultiSample stored;
    multiSample.Store(stored, environment.folder);
    environment.RunPendingMessages();
    return 0;
}
