#pragma once
#include <juce_core/juce_core.h>

namespace Orvane
{
class ReplacingFileWriter;
}

namespace Orvane::Common
{
class ApplicationContext;

/** Static helpers for the application's document files: stored-object containers that carry one content payload
    behind an ExtendedFileInfo record. Starts such a file, checks one before it is read, turns a Windows drive
    path found in a file into a relative one and strips the characters a file name may not hold.
    Message thread only; every operation blocks for its file access. */
class LibrarianFileUtility
{
public:
    LibrarianFileUtility() = delete;

    /** Opens the writer's temporary file (creating missing folders) and writes the container header, which lists
        "ExtendedFileInfo" (version 0, no items) and then payloadType (payloadVersion, numItems), followed by the
        sized ExtendedFileInfo record. The caller then writes its numItems sized messages into
        writer.GetOutput() and completes the file with writer.Commit(), which replaces the target only when every
        write succeeded. False, with nothing written and the target untouched, when the file could not be
        opened. */
    static bool CreateSinglePayloadStream(ApplicationContext* context, ReplacingFileWriter& writer,
                                          const juce::String& fileType, const juce::String& payloadType, int numItems,
                                          const juce::String& userNotes, int payloadVersion);

    /** Checks the container at path: it opens, its header reads, it holds between minPayloads and maxPayloads
        content payloads (both included) behind an "ExtendedFileInfo" entry of version 0, whose record reads,
        names this application's product and has one of fileTypes. Only when all hold are the instrument
        version, the creation time (local time, for example "5 Mar 2021 3:04:05pm") and the notes assigned. */
    static bool ValidateFile(ApplicationContext* context, const juce::String& path, const juce::StringArray& fileTypes,
                             int minPayloads, int maxPayloads, juce::String& productVersion, juce::String& creationTime,
                             juce::String& userNotes);

    /** "D:\Samples\C3.wav" becomes "./Samples/C3.wav"; any other path comes back unchanged. */
    static juce::String ConvertWindowsAbsolutePath(const juce::String& path);

    /** The file of the same folder whose name lacks the characters < > : / | ? * " and backslash. */
    static juce::File GetSanitizedFullPath(const juce::File& file);
};
} // namespace Orvane::Common
