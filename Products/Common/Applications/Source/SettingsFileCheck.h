#pragma once
#include <juce_core/juce_core.h>

namespace Orvane::Common
{
/** The settings file is read by the framework, which takes its bytes as UTF-8 text and parses its XML, and the XML
    held in its values, with one level of recursion per level of nesting. Bytes that are not UTF-8 make it read past
    its buffers, a deep enough file overflows the stack, a processing instruction inside an element makes the
    parser loop for ever, and a document type makes it read the files its entities name. A file the program would
    never write in that way is set aside, renamed, before the framework opens it; the program then starts with
    default settings and writes a new file, and nothing is lost. Message thread, before the settings are opened. */
class SettingsFileCheck
{
public:
    SettingsFileCheck() = delete;

    static constexpr juce::int64 maxBytes = 1 << 20; // some hundred times what the program ever writes
    static constexpr int maxDepth = 64;              // of elements; the program writes four levels

    /** True when the file is absent (or a folder), or small enough, UTF-8, not nested too deeply and without
        declarations or processing instructions (but comments, character data and the leading XML declaration),
        in its text and in the values its references make. */
    static bool IsSafeToRead(const juce::File& file);

    /** Renames a file that is not safe to read to the first free name of file + ".unreadable", "...-2", and so
        on. Returns the new file; an empty one when the file was safe, or when it could not be renamed (its folder
        not writable, where no settings can be saved either). */
    static juce::File SetAsideIfUnsafe(const juce::File& file);
};
} // namespace Orvane::Common
