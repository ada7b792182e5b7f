// A ".velkbank" file opened in the bank editor: the container, the bank record, and for the entries it lists the
// steps of the editor's reading (path conversion, missing-file search, each multisample's headers).
#include "ApplicationFuzzSupport.h"
#include "BankEditorComponent.h"
#include "LibrarianFileUtility.h"
#include "MultiSample.h"
#include "MultiSampleFileReader.h"
#include "SampleData.pb.h"
#include "Utf8Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace Orvane::Common;
    Fuzz::ApplicationEnvironment& environment = Fuzz::Environment();
    const juce::File file = environment.folder.getChildFile("input.velkbank");
    Fuzz::WriteFile(file.getFullPathName().toStdString(), data, size);

    VelkQuarvel::MultiSampleBank message;
    // The reader takes a file, which is why the input went to disk first. Any answer but Read ends
    // the run here.
    if(BankEditorComponent::ReadBankRecord(&environment.context, file, message) !=
       BankEditorComponent::BankRecord::Read)
        return 0;

    juce::String name, author, notes;
    Utf8Text::ToString(message.name(), name);
    Utf8Text::ToString(message.author(), author);
    Utf8Text::ToString(message.user_notes(), notes);
    juce::StringArray searchFolders;
    // The count comes from the input, so it is capped: a record that lists 1000 paths costs 8
    // searches and reads, not 1000.
    const int numPaths = std::min(message.multisample_file_path_size(), 8);
    for(int index = 0; index < numPaths; ++index)
    {
        juce::String text;
        Utf8Text::ToString(message.multisample_file_path(index), text);
        const juce::String stored = LibrarianFileUtility::ConvertWindowsAbsolutePath(text);
        // getChildFile resolves a relative path against the environment's folder and returns an
        // absolute one as it is.
        juce::File resolved = stored.isEmpty() ? juce::File() : environment.folder.getChildFile(stored);
        bool cancelled = false;
        if(stored.isEmpty() || !resolved.existsAsFile())
            resolved = MultiSampleFileReader::LocateMissingFile(
                stored, searchFolders, environment.folder.getFullPathName(), "*.velkmultisample", &cancelled);
        // Skips an entry for which no file was found, and a bank that lists itself as a
        // multisample.
        if(resolved == juce::File() || resolved == file)
            continue;
        // Each entry gets a fresh model. The undo manager is declared first so that it outlives
        // the multisample that was given its address.
        juce::UndoManager undoManager;
        MultiSample multiSample(&undoManager);
        bool pathsChanged = false;
        if(MultiSampleFileReader::ReadMultisample(&environment.context, &multiSample, resolved, searchFolders, false,
                                                  &pathsChanged, &cancelled))
            multiSample.CalculateSizes();
    }
    environment.RunPendingMessages();
    return 0;
}
