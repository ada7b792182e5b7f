#include "DocumentSaveChooser.h"

#include "UserDialogs.h"

namespace Orvane::Common
{
namespace
{
// The characters that a document's file name may not hold; they are removed from suggested and typed names.
const char* const charactersNotInFileNames = "<>:/|?*\"\\";
} // namespace

std::optional<juce::File> DocumentSaveChooser::FileForTypedName(const juce::File& folder, const juce::String& typedName,
                                                                const juce::String& extension, juce::String& refusal)
{
    if(typedName.containsAnyOf("/\\"))
    {
        refusal = "A file name cannot contain a folder separator (\"/\" or \"\\\"). Choose the folder in the file "
                  "chooser and type the name only:\n'" +
                  typedName + "'";
        return std::nullopt;
    }
    juce::String name = typedName.removeCharacters(charactersNotInFileNames);
    if(name.endsWithIgnoreCase(extension))
        name = name.dropLastCharacters(extension.length());
    // A name of dots and blanks alone would be a hidden file that no chooser lists.
    if(name.trim().removeCharacters(".").isEmpty())
    {
        refusal = "Please type a file name in front of the extension:\n'" + typedName + "'";
        return std::nullopt;
    }
    return folder.getChildFile(name + extension);
}

std::optional<juce::File> DocumentSaveChooser::ChooseFileToSave(const juce::String& title, const juce::File& folder,
                                                                const juce::String& documentName,
                                                                const juce::String& extension)
{
    const juce::File suggested =
        folder.getChildFile(documentName.removeCharacters(charactersNotInFileNames) + extension);
    UserDialogs::TypedFileName typed;
    if(!UserDialogs::Get().ChooseFileNameToSave(title, suggested, "*" + extension, typed))
        return std::nullopt;

    juce::String refusal;
    const auto file = FileForTypedName(typed.folder, typed.name, extension, refusal);
    if(!file.has_value())
    {
        UserDialogs::ShowWarningAsync("Invalid File Name", refusal);
        return std::nullopt;
    }
    // Asked here, about the name with its extension: the chooser only saw what was typed.
    if(file->exists())
    {
        UserDialogs::Request request;
        request.icon = UserDialogs::Icon::Warning;
        request.title = "File already exists";
        request.message = "There's already a file called:\n'" + file->getFullPathName() +
                          "'\n\nAre you sure you want to overwrite it?";
        request.buttons = {"Overwrite", TRANS("Cancel")};
        if(UserDialogs::Get().Ask(request) != 0)
            return std::nullopt;
    }
    return file;
}
} // namespace Orvane::Common
