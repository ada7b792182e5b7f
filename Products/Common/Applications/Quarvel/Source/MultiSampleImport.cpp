/*
 * Turns audio files into saved multisamples, each with a single zone. Import works in two phases:
 * the loop builds and writes every multisample through a writer of its own, and only then does
 * CommitAll put the results in place. The arrays writers, paths and names grow in step, so one
 * index fits all three; a skipped audio file has an entry in none of them.
 */
#include "MultiSampleImport.h"

#include "KeyZone.h"
#include "MultiSample.h"
#include "Storage/ReplacingFileWriter.h"
#include "UserDialogs.h"

#include <memory>
#include <vector>

namespace Orvane::Common
{
MultiSampleImport::Result MultiSampleImport::Import(ApplicationContext* context,
                                                    const juce::Array<juce::File>& audioFiles,
                                                    const juce::File& targetFolder, const juce::String& author)
{
    Result result;
    juce::UndoManager undoManager;
    std::vector<std::unique_ptr<ReplacingFileWriter>> writers;
    juce::StringArray paths;
    juce::StringArray names;
    for(const auto& audioFile : audioFiles)
    {
        MultiSample multisample(&undoManager);
        multisample.name = audioFile.getFileNameWithoutExtension();
        multisample.author = author;
        KeyZone::Ptr zone = multisample.CreateKeyZone();
        multisample.AddKeyZone(zone);
        zone->bottomKey = 0;
        zone->topKey = 127;
        zone->SetColor(0);
        const bool imported = zone->ImportFromAudioFile(audioFile, false);
        // 60 is the fallback only; a key that the import did find is left alone.
        if(imported && !zone->originalKeyFound)
            zone->originalKey = 60;
        // The undo manager outlives this pass's multisample, so its actions are dropped here,
        // before the skip, and do not pile up over the files.
        undoManager.clearUndoHistory();
        if(!imported)
        {
            result.skipped.add(audioFile.getFileName());
            continue;
        }

        // "a.wav" and "a.aif" would both be "a.velkmultisample": the later one gets a number.
        const juce::String fileName =
            FirstFreeName(audioFile.getFileNameWithoutExtension() + ".velkmultisample",
                          [&](const juce::String& candidate) { return names.contains(candidate, true); });
        // The comparison above ignores case: "Kick.wav" followed by "kick.aif" gives "kick
        // 2.velkmultisample". It covers only names used in this import.
        const juce::String path = targetFolder.getChildFile(fileName).getFullPathName();
        writers.push_back(std::make_unique<ReplacingFileWriter>(path.toStdString()));
        if(!multisample.WriteUnsynced(context, *writers.back(), path))
        {
            result.failed = true;
            return result; // the writers remove what they wrote
        }
        paths.add(path);
        names.add(fileName);
    }

    std::vector<ReplacingFileWriter*> pending;
    for(const auto& writer : writers)
        pending.push_back(writer.get());
    // The count is read as a leading run: with 5 writers and 3 placed, entries 0 to 2 are reported
    // as created and paths[3] is named in the warning.
    const int placed = static_cast<int>(ReplacingFileWriter::CommitAll(pending));
    for(int i = 0; i < placed; ++i)
    {
        result.created.add(paths[i]);
        result.createdNames.add(names[i]);
    }
    if(placed < paths.size())
    {
        result.failed = true;
        UserDialogs::ShowWarningAsync("File Error", "Failed to create file at\n'" + paths[placed] + "'");
    }
    return result;
}

juce::String MultiSampleImport::FirstFreeName(const juce::String& fileName,
                                              const std::function<bool(const juce::String&)>& taken)
{
    if(!taken(fileName))
        return fileName;
    const juce::String stem = fileName.upToLastOccurrenceOf(".", false, false);
    const juce::String extension = fileName.fromLastOccurrenceOf(".", true, false);
    // Without a dot both calls above return the whole text, so this case needs its own form. With
    // several dots the last one counts: "a.b.wav" becomes "a.b 2.wav".
    const bool hasExtension = fileName.containsChar('.');
    // There is no upper limit: the loop ends only when taken returns false.
    for(int number = 2;; ++number)
    {
        const juce::String candidate =
            hasExtension ? stem + " " + juce::String(number) + extension : fileName + " " + juce::String(number);
        if(!taken(candidate))
            return candidate;
    }
}
} // namespace Orvane::Common
