#pragma once
#include <juce_core/juce_core.h>

namespace Orvane::Common
{
/** Finds the original key of an audio file: the sampler metadata's unity note, or else a note name at the end
    of the file name ("Piano_C#4" is 61). No state; any thread. */
class OriginalKeyDetector
{
public:
    OriginalKeyDetector() = delete;

    /** The "MidiUnityNote" value (key compared without regard to case; its leading integer, 0 when it has none)
        limited to 0-127; -1 when the metadata has no such key. */
    static int FromMetadata(const juce::StringPairArray& metadata);

    /** The key named by the end of the file name without its extension: its last two characters, widened by one
        for a "-" and one for a "#" within the last four, and by the note letter in front of a flat's "b" ("Db2"
        is 37, while "Pad b2" is B2). Plain numbers are not keys. -1 when there is no key. */
    static int FromFileName(const juce::File& file);
};
} // namespace Orvane::Common
