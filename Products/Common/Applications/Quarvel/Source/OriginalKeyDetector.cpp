#include "OriginalKeyDetector.h"
#include "MidiKeys.h"

#include "NoteTextConverter.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace Orvane::Common
{
namespace
{
const char* const unityNoteKey = "MidiUnityNote";
} // namespace

int OriginalKeyDetector::FromMetadata(const juce::StringPairArray& metadata)
{
    const juce::StringArray& keys = metadata.getAllKeys();
    const int index = keys.indexOf(unityNoteKey, true);
    if(index < 0)
        return -1;
    const juce::String value = metadata.getAllValues()[index];
    const long long key = std::strtoll(value.toRawUTF8(), nullptr, 10);
    return static_cast<int>(std::clamp<long long>(key, 0, highestKey));
}

int OriginalKeyDetector::FromFileName(const juce::File& file)
{
    constexpr int tailLength = 4;
    constexpr int nameLength = 2;
    const juce::String stem = file.getFileNameWithoutExtension().trim();
    juce::String tail = stem.length() > tailLength ? stem.getLastCharacters(tailLength) : stem;
    const int drop = tail.length() - nameLength - (tail.containsChar('-') ? 1 : 0) - (tail.containsChar('#') ? 1 : 0);
    if(drop > 0)
        tail = tail.substring(drop);
    // "Db2" is D flat: a lower-case "b" behind an upper-case note letter that has a flat takes that letter along.
    // A "b" behind anything else stays the note B.
    const int letterIndex = stem.length() - tail.length() - 1;
    if(tail.startsWithChar('b') && letterIndex >= 0 && juce::String("DEGAB").containsChar(stem[letterIndex]))
        tail = stem.substring(letterIndex);
    return NoteTextConverter::ValueFromText(tail, false);
}
} // namespace Orvane::Common
