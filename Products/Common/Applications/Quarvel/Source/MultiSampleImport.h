#pragma once
#include <juce_core/juce_core.h>

#include <functional>

namespace Orvane::Common
{
class ApplicationContext;

/** The import of audio files as multisamples: one full-range multisample of each readable audio file, saved as
    "<file name>.velkmultisample" in a target folder. Every file is written beside its target first, then all are
    put in place together after one sync (ReplacingFileWriter::CommitAll): an import of hundreds of files costs one
    sync, not two for each file. Message thread only. */
class MultiSampleImport
{
public:
    struct Result
    {
        juce::StringArray created;      // full paths of the files put in place, in the order of the audio files
        juce::StringArray createdNames; // their file names, with the extension
        juce::StringArray skipped;      // file names of the audio files that could not be read
        bool failed = false;            // a file could not be written or put in place; the user has been told
    };

    // Imports audioFiles into targetFolder (made when missing), each multisample by author. A file that cannot be
    // written leaves none of them in place; a rename that fails leaves those before it.
    static Result Import(ApplicationContext* context, const juce::Array<juce::File>& audioFiles,
                         const juce::File& targetFolder, const juce::String& author);

    // fileName, then fileName with " 2", " 3"... before its extension, until taken() refuses it.
    static juce::String FirstFreeName(const juce::String& fileName,
                                      const std::function<bool(const juce::String&)>& taken);
};
} // namespace Orvane::Common
