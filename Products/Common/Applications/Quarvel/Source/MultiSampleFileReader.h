#pragma once
#include <juce_core/juce_core.h>

namespace Orvane::Common
{
class ApplicationContext;
class MultiSample;

/** Reads ".velkmultisample" files into a multisample, finding audio files that are no longer where the file
    says: beside the multisample file, in the folders searched before, or where the user points. The work behind
    QuarvelApplication::ReadMultisample and QuarvelApplication::LocateMissingFile. Message thread only; the
    missing-file questions and choosers are modal. */
class MultiSampleFileReader
{
public:
    MultiSampleFileReader() = delete;

    /** Checks the container (this product's single-item "MultiSample" file, one payload of version 0 whose type
        is "MultiSample": a bank is refused), reads its message (refused when it does not parse or any of its texts
        is not UTF-8), locates every missing audio file and replaces the content of multiSample with the file's.
        True when all of that succeeded and the zones do not overlap; with overlapping zones the multisample is
        replaced but the result is false. Any other failure, a skipped or cancelled missing file included, leaves
        the multisample as it was. pathsChanged is set when an audio file was found elsewhere (the multisample
        then refers to it; the file on disk is not rewritten), cancelled when the user chose "Cancel"; neither is
        ever cleared. */
    static bool ReadMultisample(ApplicationContext* context, MultiSample* multiSample, juce::File& file,
                                juce::StringArray& searchFolders, bool readData, bool* pathsChanged, bool* cancelled);

    /** Finds the file named by the last component of missingPath: in baseFolder, then anywhere below a folder of
        searchFolders, then by asking the user to search a folder or to pick a file (of any name). A folder the
        user chooses joins searchFolders. Names are compared exactly, case included, never as patterns. An empty
        file when the user skips, cancels (setting cancelled) or closes a chooser. */
    static juce::File LocateMissingFile(const juce::String& missingPath, juce::StringArray& searchFolders,
                                        const juce::String& baseFolder, const juce::String& wildcard, bool* cancelled);

    /** The first file named name anywhere below folder (symbolic links followed without cycles); empty when
        there is none. */
    static juce::File FindFileBelow(const juce::File& folder, const juce::String& name);
};
} // namespace Orvane::Common
