#pragma once
#include <juce_core/juce_core.h>

#include <optional>

namespace Orvane::Common
{
/** The save chooser of the application's document files (multisamples, banks, compiled banks). It suggests the
    name with the file's extension, adds the extension to a name typed without it, removes the characters a file
    name may not hold, refuses a name that leads into another folder or holds nothing but the extension, and asks
    before replacing the file that will really be written. So a saved file always carries its extension, and one
    kind of document never takes the file of another kind. Message thread only. */
class DocumentSaveChooser
{
public:
    DocumentSaveChooser() = delete;

    /** Shows the chooser titled title in folder with documentName (less the characters a file name may not hold)
        plus extension filled in; extension begins with ".". The file to write, or none when the user cancelled,
        a typed name was refused (the user has been told why) or the user chose not to replace an existing
        file. */
    static std::optional<juce::File> ChooseFileToSave(const juce::String& title, const juce::File& folder,
                                                      const juce::String& documentName, const juce::String& extension);

    /** The file that a name typed in folder stands for: the name less the characters a file name may not hold,
        with extension added unless it ends with it (in any letter case, which becomes extension's). None, with
        the reason for the user in refusal, when the name holds "/" or "\" or nothing but the extension. */
    static std::optional<juce::File> FileForTypedName(const juce::File& folder, const juce::String& typedName,
                                                      const juce::String& extension, juce::String& refusal);
};
} // namespace Orvane::Common
